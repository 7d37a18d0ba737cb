/*
 * Carries named notifications between processes as signals on the D-Bus session bus and hands them
 * to the observers registered under the same name. An arriving signal passes through onPosted to
 * received, which acts at once if the sender's user is already known. Otherwise the name waits in
 * m_waiting while the sender's user id is looked up, and checked then delivers or drops everything
 * queued for that sender. Posting only sends the signal; it calls no local observer itself.
 */
#include "platform/darwinnotify/darwinnotifycenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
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
    // Null makes the next shared() call create a new D-Bus centre, which starts without observers.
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
    // Ids are collected first because callbacks may add or remove observers. One added during the
    // delivery does not get this notification.
    QList<ObserverId> ids;
    for (const Observer &o : std::as_const(m_observers))
        if (o.name == name) ids.append(o.id);
    for (ObserverId id : ids) {
        // An earlier callback may have removed this one.
        for (const Observer &o : std::as_const(m_observers)) {
            if (o.id == id) {
                // The callback is copied because it may remove its own observer, and the loop is
                // left straight after the call because the list may have changed under it.
                Callback cb = o.callback;
                if (cb) cb();
                break;
            }
        }
    }
}

namespace {
// The bus's answer to GetConnectionUnixUser, without blocking the caller.
void askBusForUser(const QString &sender, std::function<void(std::optional<uint>)> answer)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    call << sender;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answer = std::move(answer)](QDBusPendingCallWatcher *w) {
                         const QDBusPendingReply<uint> reply = *w;
                         // An error reply, such as the bus no longer knowing the sender, becomes
                         // an empty answer.
                         answer(reply.isValid() ? std::optional<uint>(reply.value()) : std::nullopt);
                         w->deleteLater();
                     });
}
} // namespace

// An empty `lookup` selects the query to the bus.
DBusDarwinNotifyCenter::DBusDarwinNotifyCenter(UserLookup lookup)
    : m_lookup(lookup ? std::move(lookup) : UserLookup(&askBusForUser))
{
}

DarwinNotifyCenter::ObserverId DBusDarwinNotifyCenter::addObserver(const QString &name, Callback callback)
{
    // The bus is subscribed to with the first observer, and an empty service name matches every
    // sender. If that fails the observer is still registered, and the next addObserver tries
    // again.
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

void DBusDarwinNotifyCenter::onPosted(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    // Any process on the bus can emit this signal, so one without exactly one string argument is
    // ignored.
    if (args.size() != 1 || args.first().typeId() != QMetaType::QString) return;
    received(message.service(), args.first().toString());
}

void DBusDarwinNotifyCenter::received(const QString &sender, const QString &name)
{
    if (const auto known = m_senderChecked.constFind(sender); known != m_senderChecked.cend()) {
        if (*known)
            deliver(name);
        else
            qWarning("darwinnotify: dropped a notification from another user");
        return;
    }
    // An entry in m_waiting means a lookup for that sender is under way, so further names join its
    // queue instead of starting another lookup.
    if (const auto waiting = m_waiting.find(sender); waiting != m_waiting.end()) {
        if (waiting->size() < kMaxWaiting)
            waiting->append(name);
        else
            qWarning("darwinnotify: dropped a notification: too many wait for their sender's check");
        return;
    }
    if (m_waiting.size() >= kMaxKnownSenders) {
        qWarning("darwinnotify: dropped a notification: too many senders wait for their check");
        return;
    }
    // Queued before the lookup starts, so that a lookup answering straight away already finds the
    // name.
    m_waiting.insert(sender, {name});
    // The answer may arrive after this object is gone; the guarded pointer is then null and the
    // answer is ignored.
    QPointer<DBusDarwinNotifyCenter> self(this);
    m_lookup(sender, [self, sender](std::optional<uint> uid) {
        if (self) self->checked(sender, uid);
    });
}

void DBusDarwinNotifyCenter::checked(const QString &sender, std::optional<uint> uid)
{
    // A sender that has already left the bus (a process that posts and exits) cannot be asked
    // about; the session bus admits only connections of the user who runs it, so it was one of ours.
    const bool same = !uid || *uid == getuid();
    // Only a definite user id is remembered; without one, the sender's next notification starts a
    // new lookup. At the limit the sender checked longest ago is forgotten, and both containers
    // change together so that the order list matches the map.
    if (uid) {
        if (m_checkedOrder.size() >= kMaxKnownSenders) m_senderChecked.remove(m_checkedOrder.takeFirst());
        m_senderChecked.insert(sender, same);
        m_checkedOrder.append(sender);
    }
    // Taken out of the map before delivery, so callbacks that lead to new notifications cannot
    // alter the list being walked.
    const QStringList names = m_waiting.take(sender);
    if (!same) {
        qWarning("darwinnotify: dropped %lld notification(s) from another user", qlonglong(names.size()));
        return;
    }
    for (const QString &name : names)
        deliver(name);
}

} // namespace platform
