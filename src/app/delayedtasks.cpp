#include "app/delayedtasks.h"

namespace app {

DelayedTasksManager &DelayedTasksManager::shared()
{
    static DelayedTasksManager manager;
    return manager;
}

void DelayedTasksManager::add(const QString &name, std::function<void()> task)
{
    m_tasks.append({name, std::move(task)});
}

void DelayedTasksManager::executeAll()
{
    // Taking the list first keeps a task that adds another from being lost: the new one lands
    // in the fresh list and the loop picks it up.
    while (!m_tasks.isEmpty()) {
        const QList<Entry> batch = std::exchange(m_tasks, {});
        for (const Entry &e : batch)
            if (e.task) e.task();
    }
}

QStringList DelayedTasksManager::pendingNames() const
{
    QStringList names;
    for (const Entry &e : m_tasks)
        names << e.name;
    return names;
}

} // namespace app
