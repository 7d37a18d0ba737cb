/*
 * Keeps observers by name and calls them on the hub's own thread. A post from that thread runs the
 * handlers before it returns; from another thread it only queues them. The observer table has no
 * lock, so observe() and remove() belong on the hub's thread.
 */
#include "platform/notify/notificationhub.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

NotificationHub &NotificationHub::shared()
{
    static NotificationHub *hub = [] {
        auto *h = new NotificationHub;
        // The first call may come from another thread, hence the move; without an application
        // object the hub stays on the creating thread.
        if (auto *app = QCoreApplication::instance()) h->moveToThread(app->thread());
        return h;
    }();
    return *hub;
}

NotificationHub::ObserverId NotificationHub::observe(const QString &name, QObject *context, Handler handler)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const ObserverId id = m_next++;
    // The flag is kept because a QPointer is null both for a destroyed context and for none given.
    m_observers[name].append(Observer{id, context, context != nullptr, std::move(handler)});
    return id;
}

void NotificationHub::remove(ObserverId id)
{
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if (it->removeIf([id](const Observer &o) { return o.id == id; })) return;
    }
}

void NotificationHub::post(const QString &name, const QVariantMap &userInfo)
{
    if (QThread::currentThread() == thread()) {
        deliver(name, userInfo);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, name, userInfo] { deliver(name, userInfo); }, Qt::QueuedConnection);
}

void NotificationHub::deliver(const QString &name, const QVariantMap &userInfo)
{
    auto it = m_observers.find(name);
    if (it == m_observers.end()) return;
    // Drop observers whose context is gone, then call a snapshot: a handler may add or remove
    // observers while we iterate.
    it->removeIf([](const Observer &o) { return o.hasContext && !o.context; });
    const QList<Observer> snapshot = *it;
    for (const Observer &o : snapshot) {
        if (o.hasContext && !o.context) continue;
        // Looked up again for each observer, so one removed by an earlier handler is skipped; one
        // added meanwhile waits for the next post.
        const auto &current = m_observers.value(name);
        const bool stillThere =
            std::any_of(current.begin(), current.end(), [&](const Observer &c) { return c.id == o.id; });
        if (stillThere) o.handler(userInfo);
    }
}

} // namespace platform
