#include "api/client/mainconfigreceivers.h"
#include "app/appdelegate.h"
#include "app/appicon.h"
#include "app/displayloss.h"
#include "app/graphicspreload.h"
#include "app/urlactions.h"
#include "app/wiring/appparts.h"
#include "app/quickwindowhost.h"
#include "health/healthprotocols.h"
#include "health/smartstatusengine.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/paths/paths.h"
#include "platform/singleinstance/singleinstance.h"
#include "ui/kit/uikit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkProxyFactory>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TunnelPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RoutingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TransferPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)

namespace {

int g_signalPipe[2] = {-1, -1};

// SIGTERM, SIGINT and SIGHUP (the terminal closed, the session hung up) end the application the
// way its "Выйти" item does, so the last state is published and the settings written: the handler
// only wakes the event loop.
void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        if (::read(g_signalPipe[1], &c, 1) > 0) app.quit();
    });
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(g_signalPipe[0], &c, 1);
    };
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// The program's arguments, read before there is an application object.
QStringList commandLine(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// What the command line asks for: to run (start the client or hand over to the running one), or
// an answer on the terminal and nothing else.
enum class Asked { Run, Help, Version, Unknown };

// The options Qt's application object takes itself (with "-" or "--"), left to it.
bool isQtOption(const QString &arg, bool *takesValue)
{
    static const QStringList flags{QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                                   QStringLiteral("sync"), QStringLiteral("widgetcount")};
    static const QStringList valued{QStringLiteral("platform"),
                                    QStringLiteral("platformpluginpath"),
                                    QStringLiteral("platformtheme"),
                                    QStringLiteral("plugin"),
                                    QStringLiteral("qwindowgeometry"),
                                    QStringLiteral("qwindowicon"),
                                    QStringLiteral("qwindowtitle"),
                                    QStringLiteral("display"),
                                    QStringLiteral("geometry"),
                                    QStringLiteral("style"),
                                    QStringLiteral("stylesheet"),
                                    QStringLiteral("session"),
                                    QStringLiteral("name"),
                                    QStringLiteral("title")};
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    if (name.startsWith(QLatin1String("qmljsdebugger="))) {
        *takesValue = false;
        return true;
    }
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals > 0 && valued.contains(name.left(equals))) {
        *takesValue = false;
        return true;
    }
    *takesValue = valued.contains(name);
    return *takesValue || flags.contains(name);
}

// Reads the options; `unknown` receives the first one this program does not know.
Asked asked(const QStringList &args, QString *unknown)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) return Asked::Help;
        if (a == QLatin1String("--version")) return Asked::Version;
        if (a == QLatin1String("--quit")) continue;
        if (a == QLatin1String("--after-update")) {
            ++i;
            continue;
        }
        // Anything else that is no option (a link) is read later.
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) continue;
        bool takesValue = false;
        if (isQtOption(a, &takesValue)) {
            if (takesValue) ++i;
            continue;
        }
        *unknown = a;
        return Asked::Unknown;
    }
    return Asked::Run;
}

// Answers --help, --version and an unknown option on the terminal; none when the client runs.
std::optional<int> answerOnTerminal(const QStringList &args)
{
    QString unknown;
    switch (asked(args, &unknown)) {
    case Asked::Run:
        return std::nullopt;
    case Asked::Help:
        std::fputs("Использование: velmora [--quit] [ССЫЛКА...]\n"
                   "VPN-клиент Velmora. Без параметров открывает окно программы, а если она уже\n"
                   "запущена, показывает её окно.\n"
                   "\n"
                   "  ССЫЛКА       ссылка velmora:… или zelvane:…, её открывает запущенная программа\n"
                   "  --quit       завершить запущенную программу\n"
                   "  --help       показать эту справку и выйти\n"
                   "  --version    показать версию и выйти\n",
                   stdout);
        return 0;
    case Asked::Version:
        std::printf("Velmora %s\n", qPrintable(platform::currentAppVersion()));
        return 0;
    case Asked::Unknown:
        std::fprintf(stderr, "velmora: неизвестный параметр «%s»\nСправка: velmora --help\n",
                     unknown.toLocal8Bit().constData());
        return 2;
    }
    return std::nullopt;
}

// The links this launch was given (a desktop hands them over as arguments).
QStringList linkArguments(const QStringList &args)
{
    QStringList links;
    for (const QString &a : args.mid(1))
        if (a.startsWith(QLatin1String("velmora:")) || a.startsWith(QLatin1String("zelvane:"))) links << a;
    return links;
}

// What a launch hands to the application already running: a request to quit, its links, or else a
// request for the window.
QStringList messagesForPrimary(const QStringList &args)
{
    if (args.contains(QLatin1String("--quit"))) return {QLatin1String(platform::SingleInstance::kQuit)};
    const QStringList links = linkArguments(args);
    return links.isEmpty() ? QStringList{QLatin1String(platform::SingleInstance::kReopen)} : links;
}

// Started by an update ("--after-update PID"): the program that installed this one is still
// quitting and holds the single-instance socket; wait (at most 10 s) until it has gone.
void waitForUpdatedPredecessor(const QStringList &args)
{
    const qsizetype i = args.indexOf(QStringLiteral("--after-update"));
    if (i < 0) return;
    bool ok = false;
    const qint64 pid = args.value(i + 1).toLongLong(&ok);
    if (!ok || pid <= 1 || pid == QCoreApplication::applicationPid()) return;
    QElapsedTimer waited;
    waited.start();
    while (::kill(pid_t(pid), 0) == 0 && waited.elapsed() < 10000)
        QThread::msleep(50);
}

} // namespace

int main(int argc, char *argv[])
{
    // A file-size limit (`ulimit -f`) fails a write with EFBIG, as a full disk does, rather than
    // ending the client; set before any thread starts.
    platform::paths::failWritesPastTheSizeLimit();
    // One application per user. A launch while it runs only hands over what it was given and
    // ends, before it makes an application object: it does not connect to the display.
    const QStringList args = commandLine(argc, argv);
    // Help, the version and an unknown option are answered here, and nothing starts.
    if (const std::optional<int> answered = answerOnTerminal(args)) return *answered;
    waitForUpdatedPredecessor(args);
    const QStringList handOver = messagesForPrimary(args);
    if (platform::LocalSocketSingleInstance().forward(handOver)) return 0;
    // Nothing runs that "--quit" (the desktop entry's Quit action) could end.
    if (args.contains(QLatin1String("--quit"))) return 0;

    QApplication app(argc, argv);
    // The window's graphics driver loads while the subsystems are wired.
    app::GraphicsDriverPreload graphicsDriver;
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(app::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    // The HTTP transport asks Qt for the desktop's proxy where the environment names none.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    ui::installFont();

    // Another launch may have become the primary since the look above.
    platform::LocalSocketSingleInstance instance;
    const QStringList links = linkArguments(args);
    if (!instance.becomePrimary()) {
        if (instance.forward(handOver)) return 0;
        qWarning("another Velmora is starting or does not answer");
        return 1;
    }

    quitOnTerminationSignals(app);

    // The subsystems, each wired in its own file of app/wiring/.
    app::AppParts parts(app, instance);
    app::installHome(parts);
    app::installRouting(parts);
    app::installShell(parts);
    app::installUpdates(parts);
    app::installWidget(parts);
    app::installHealth(parts);
    app::installLinks(parts);
    app::installNotifications(parts);
    app::installTray(parts);
    app::installTunnel(parts);
    app::installLaunch(parts);

    parts.delegate->applicationDidFinishLaunching();
    for (const QString &link : links)
        parts.urls->handleURL(QUrl(link));
    int rc = 0;
    {
        // A display that goes away ends the run as the quit does.
        app::DisplayLossQuit displayLoss(app);
        const auto holdFrames = [&parts, &displayLoss] {
            if (QQuickWindow *window = parts.window->window()) displayLoss.holdFramesOf(*window);
        };
        holdFrames();
        const QMetaObject::Connection shown =
            QObject::connect(parts.window.get(), &app::QuickWindowHost::shown, &app, holdFrames);
        rc = app.exec();
        QObject::disconnect(shown);
    }
    // The views go first: they read the controllers made above until they are gone.
    parts.window->destroyWindow();
    // Nothing may reach the engine once it is gone.
    health::SmartStatusEngineHooks::install(nullptr);
    api::MainConfigReceivers::shared().health = nullptr;
    health::SmartStatusEngine::setShared(nullptr);
    return rc;
}
