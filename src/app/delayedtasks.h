#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace app {

// Named work held until the interface is up, then run once, in order of addition. Work added
// while the list runs is run in the same pass. Main thread; nothing is kept across launches.
class DelayedTasksManager {
public:
    static DelayedTasksManager &shared();

    void add(const QString &name, std::function<void()> task);
    void executeAll();
    QStringList pendingNames() const;

private:
    struct Entry {
        QString name;
        std::function<void()> task;
    };
    QList<Entry> m_tasks;
};

} // namespace app
