/*
 * Sends notifications to the desktop's notification service over the session bus, and answers each
 * push registration with a failure.
 */
#include "platform/usernotify/usernotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTimer>
#include <QVariantMap>

namespace platform {

void FreedesktopNotifications::show(const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The body is plain text: servers that read markup would otherwise act on the caller's tags.
    QString escaped = body.toHtmlEscaped();
    // The types and their order are fixed by Notify's signature, hence the explicit uint and int.
    // Id 0 asks for a new notification instead of replacing one; -1 leaves the expiry to the
    // server.
    call << QStringLiteral("Velmora") << uint(0) << QStringLiteral("velmora") << title << escaped << QStringList()
         << QVariantMap() << int(-1);
    // Not waited for, so show() never blocks on the desktop.
    QDBusConnection::sessionBus().asyncCall(call);
}

// The failure is posted to the event loop, so the callback never runs inside this call.
void FreedesktopNotifications::registerForRemoteNotifications(std::function<void(QByteArray)>,
                                                              std::function<void(QString)> onFailure)
{
    QTimer::singleShot(0, [onFailure = std::move(onFailure)] {
        if (onFailure) onFailure(QStringLiteral("no push service on this platform"));
    });
}

} // namespace platform
