#include "platform/darwinnotify/darwinnotifycenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMutex>

#include <unistd.h>

namespace platform {

namespace {
DarwinNotifyCenter *g_shared = nullptr;
}

DarwinNotifyCenter &DarwinNotifyCenter::shared()
{
    if (!g_shared) g_shared = new DBusDarwinNotifyCenter; // lives for the process
    return *g_shared;
}

void DarwinNotifyCenter::setShared(DarwinNotifyCenter *center)
{
    g_shared = center;
}

DarwinNotifyCenter::ObserverId DarwinNotifyCenter::add(const QString &name, Callback callback)
{
    const ObserverId id = m_next++;
    m_observers.append({id, name, std::move(callback)});
    return id;
}

bool DarwinNotifyCenter::remove(ObserverId id)
{
    return m_observers.removeIf([id](const Observer &o) { return o.id == id; }) > 0;
}

void DarwinNotifyCenter::deliver(const QString &name)
{
    QList<ObserverId> ids;
    for (const Observer &o : std::as_const(m_observers))
        if (o.name == name) ids.append(o.id);
    for (ObserverId id : ids) {
        // An earlier callback may have removed this one.
        for (const Observer &o : std::as_const(m_observers)) {
            if (o.id == id) {
                Callback cb = o.callback;
                if (cb) cb();
                break;
            }
        }
    }
}

DarwinNotifyCenter::ObserverId DBusDarwinNotifyCenter::addObserver(const QString &name, Callback callback)
{
    if (!m_connected) {
        m_connected =
            QDBusConnection::sessionBus().connect(QString(), QLatin1String(kPath), QLatin1String(kInterface),
                                                  QStringLiteral("Posted"), this, SLOT(onPosted(QDBusMessage)));
        if (!m_connected) qWarning("darwinnotify: the session bus is not available");
    }
    return add(name, std::move(callback));
}

void DBusDarwinNotifyCenter::removeObserver(ObserverId id)
{
    remove(id);
}

void DBusDarwinNotifyCenter::post(const QString &name)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("Posted"));
    signal << name;
    QDBusConnection::sessionBus().send(signal);
}

bool DBusDarwinNotifyCenter::senderIsSameUser(const QString &sender)
{
    const auto it = m_senderChecked.constFind(sender);
    if (it != m_senderChecked.constEnd()) return *it;
    auto *bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    const QDBusReply<uint> uid = bus->serviceUid(sender);
    if (!uid.isValid()) {
        // The sender has already left the bus (a process that posts and exits). The session bus
        // admits only connections of the user who runs it, so this sender was one of ours.
        return true;
    }
    const bool same = uid.value() == getuid();
    m_senderChecked.insert(sender, same);
    return same;
}

void DBusDarwinNotifyCenter::onPosted(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() != 1 || args.first().typeId() != QMetaType::QString) return;
    if (!senderIsSameUser(message.service())) {
        qWarning("darwinnotify: dropped a notification from another user");
        return;
    }
    deliver(args.first().toString());
}

void FakeDarwinNotifyCenter::post(const QString &name)
{
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            m_posted.append(name);
            deliver(name);
        },
        Qt::QueuedConnection);
}

} // namespace platform
