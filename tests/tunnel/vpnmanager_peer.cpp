// Another process of the same user: posts a cross-process notification or leaves a disconnect
// request in the group suite.
//   vpnmanager_peer post <name>
//   vpnmanager_peer request-disconnect <unix time in seconds>
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/defaults/keyvaluestore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 2;
    if (args.at(1) == QLatin1String("post")) {
        platform::DBusDarwinNotifyCenter().post(args.at(2));
        // A round trip to the bus: the signal has left before the process ends.
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        return 0;
    }
    if (args.at(1) == QLatin1String("request-disconnect")) {
        auto &suite = platform::KeyValueStore::group();
        suite.setDouble(QStringLiteral("disconnectRequestTime"), args.at(2).toDouble());
        suite.setBool(QStringLiteral("shouldDisconnectVPN"), true);
        return 0;
    }
    return 2;
}
