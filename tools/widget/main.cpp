// velmora-widget: the widget's side of the bridge, from a terminal.
//
//   velmora-widget state                 prints the published state
//   velmora-widget toggle|change-server  writes a command and announces it
//   velmora-widget open|connect|disconnect|change-server-link
//                                        hands the widget's link to the running application
//   velmora-widget wait PHASE [SECONDS]  waits until the state's phase is PHASE (default 20 s)
//
// Commands and links carry this installation's widget token, so the application runs them without
// asking the user.

#include "app/widgetbridge.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/singleinstance/singleinstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTextStream>
#include <QUuid>

using app::WidgetBridge;
using app::WidgetCommand;

namespace {

// Turns one verb from the command line into a single call on the widget bridge and returns its
// result as the exit code: 0 for success, 1 for a failed action, 2 for wrong usage. Commands are
// stored through the bridge and then announced by a notification, while links go straight to the
// running instance. Both paths need the bridge's token first. The state goes to standard output
// and messages go to standard error, so scripts can read the two apart.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// The stream buffers its text and writes out what is left when it is destroyed after main returns,
// so ending the process abruptly could lose a message.
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

int usage()
{
    err() << "usage: velmora-widget state | toggle | change-server | open | connect | disconnect |"
             " change-server-link | wait PHASE [SECONDS]\n";
    return 2;
}

int printState(const WidgetBridge &bridge)
{
    const auto state = bridge.readState();
    if (!state) {
        err() << "no state published\n";
        return 1;
    }
    out() << state->toJson() << "\n";
    return 0;
}

int writeCommand(const WidgetBridge &bridge, WidgetCommand::Kind kind)
{
    // Without a token nothing is written or announced.
    const auto token = bridge.token();
    if (!token) {
        err() << "the group folder is missing or not private\n";
        return 1;
    }
    // Each call gets a fresh identifier and a UTC time, so two toggles in a row are distinct
    // commands.
    WidgetCommand command{kind, QDateTime::currentDateTimeUtc(), QUuid::createUuid().toString(QUuid::WithoutBraces),
                          token};
    if (!bridge.writeCommand(command)) {
        err() << "cannot write the command\n";
        return 1;
    }
    // Announced only after the write has succeeded, so whoever is woken by the notification can
    // already find the command.
    platform::DBusDarwinNotifyCenter center;
    center.post(QLatin1String(WidgetBridge::kCommandNotification));
    return 0;
}

int openLink(const WidgetBridge &bridge, const QString &link)
{
    const auto token = bridge.token();
    if (!token) return 1;
    platform::LocalSocketSingleInstance instance;
    // The token is appended as the start of the query, so the link passed in must not have a query
    // of its own.
    if (!instance.forward({link + QStringLiteral("?token=") + *token})) {
        err() << "velmora is not running\n";
        return 1;
    }
    return 0;
}

int waitForPhase(const WidgetBridge &bridge, const QString &phase, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    // The state is polled about ten times a second, with the first look before any sleep, so a
    // phase already reached returns at once. With 0 seconds the loop body never runs and the wait
    // times out directly.
    while (timer.elapsed() < seconds * 1000) {
        const auto state = bridge.readState();
        // A state that is not published yet counts as not there yet, and waiting goes on.
        if (state && app::phaseRaw(state->phase) == phase) return printState(bridge);
        QThread::msleep(100);
    }
    err() << "timed out waiting for " << phase << "\n";
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so args[0] is the verb and args[1] the phase for wait.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const WidgetBridge bridge;
    const QString verb = args[0];
    if (verb == QLatin1String("state")) return printState(bridge);
    if (verb == QLatin1String("toggle")) return writeCommand(bridge, WidgetCommand::Kind::Toggle);
    if (verb == QLatin1String("change-server")) return writeCommand(bridge, WidgetCommand::Kind::ChangeServer);
    if (verb == QLatin1String("open")) return openLink(bridge, QLatin1String(WidgetBridge::kOpenLink));
    if (verb == QLatin1String("connect")) return openLink(bridge, QLatin1String(WidgetBridge::kConnectLink));
    if (verb == QLatin1String("disconnect")) return openLink(bridge, QLatin1String(WidgetBridge::kDisconnectLink));
    if (verb == QLatin1String("change-server-link"))
        return openLink(bridge, QLatin1String(WidgetBridge::kChangeServerLink));
    if (verb == QLatin1String("wait") && args.size() >= 2)
        return waitForPhase(bridge, args[1], args.size() >= 3 ? args[2].toInt() : 20);
    // Reached by an unknown verb and also by wait without a phase.
    return usage();
}
