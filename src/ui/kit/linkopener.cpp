#include "ui/kit/linkopener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QGuiApplication>
#include <QWindow>
#include <QJSEngine>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ui {

namespace {

// In a child about to start another program: every descriptor above the standard three is closed
// as the program starts (only what the child was given on purpose goes on).
void closeOthersOnExec()
{
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (most > 0 && most < 65536 ? most : 65536); ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Asks the desktop's MIME database for the scheme's handler; bounded, so a hung helper costs a
// click two seconds at most. It gets none of this program's descriptors but its three.
bool desktopHandlesScheme(const QString &scheme)
{
    QProcess query;
    query.setChildProcessModifier(closeOthersOnExec);
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return false;
    }
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
// How long the portal has to take a link before the desktop's opener is asked instead (D-Bus
// would wait 25 s).
constexpr int kPortalWaitMs = 3000;

// The window a chooser the portal shows belongs to: this program's top-level window, as the
// portal names an X11 window ("x11:" and its id in hex); none elsewhere.
QString portalParentWindow()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return QString();
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        const QWindowList all = QGuiApplication::topLevelWindows();
        for (QWindow *each : all) {
            if (each->isVisible()) {
                window = each;
                break;
            }
        }
    }
    if (!window) return QString();
    // A window inside another (the payment program's inside the client's) belongs to the top one.
    while (window->parent())
        window = window->parent();
    return window->handle() ? QStringLiteral("x11:") + QString::number(window->winId(), 16) : QString();
}

// Whether the desktop's portal is on the session bus, or can be started there.
bool portalOnBus()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon) return false;
    if (daemon->isServiceRegistered(kPortalService)) return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kPortalService);
}

// Collects `pid` once it has ended, without waiting for it here.
void reapLater(pid_t pid)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0 && QCoreApplication::instance()) {
        auto *ended = new QSocketNotifier(pidfd, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(ended, &QSocketNotifier::activated, ended, [ended, pid, pidfd] {
            ::waitpid(pid, nullptr, WNOHANG);
            ended->setEnabled(false);
            ended->deleteLater();
            ::close(pidfd);
        });
        return;
    }
    if (pidfd >= 0) ::close(pidfd);
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

} // namespace

bool LinkOpener::startOpener(const QString &program, const QStringList &arguments)
{
    // Nothing of this program's reaches what it starts: its standard input, output and error lead
    // to /dev/null (a line the opener prints would otherwise pass for this program's own, which
    // the client reads), and every other descriptor (the web engine's sockets and shared memory,
    // the client's pipes) is closed. It runs in a session of its own, with the signals as a new
    // program has them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        qWarning("could not start %s to open a link: %s", argv[0], std::strerror(error));
        return false;
    }
    reapLater(pid);
    return true;
}

bool LinkOpener::openOnDesktop(const QUrl &url)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    const auto withOpener = [address] { return startOpener(QStringLiteral("xdg-open"), {address}); };
    if (!portalOnBus()) return withOpener();
    // The desktop's portal opens it as the desktop does, and starts the application itself.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    call << portalParentWindow() << address << QVariantMap();
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kPortalWaitMs));
    QObject::connect(reply, &QDBusPendingCallWatcher::finished, reply, [withOpener](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (!w->isError()) return;
        // The desktop, or the user, said no: that stands.
        if (w->error().name() == QLatin1String("org.freedesktop.portal.Error.NotAllowed")) {
            qWarning("the desktop's portal refused to open a link");
            return;
        }
        // A portal that cannot open it (one without the OpenURI part, one that failed to start,
        // one that did not answer in time).
        qWarning("the desktop's portal did not open a link (%s); the desktop's opener is asked",
                 qPrintable(w->error().name()));
        withOpener();
    });
    return true;
}

LinkOpener::LinkOpener(QObject *parent)
    : QObject(parent), m_handler([](const QUrl &url) { return openOnDesktop(url); }), m_probe(desktopHandlesScheme)
{
}

LinkOpener &LinkOpener::shared()
{
    static LinkOpener *instance = new LinkOpener(qApp);
    return *instance;
}

LinkOpener *LinkOpener::create(QQmlEngine *, QJSEngine *)
{
    LinkOpener *opener = &shared();
    QJSEngine::setObjectOwnership(opener, QJSEngine::CppOwnership);
    return opener;
}

bool LinkOpener::isAllowed(const QUrl &url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("tg");
}

bool LinkOpener::canOpen(const QUrl &url) const
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return true;
    return isAllowed(url);
}

bool LinkOpener::open(const QUrl &url)
{
    if (!isAllowed(url)) {
        emit refused(url);
        return false;
    }
    return m_handler ? m_handler(url) : false;
}

bool LinkOpener::openAsWritten(const QUrl &url)
{
    const bool plainWeb =
        url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
    if (!plainWeb) return open(url);
    return m_handler ? m_handler(url) : false;
}

const QStringList &LinkOpener::paymentAppSchemes()
{
    static const QStringList schemes{QStringLiteral("sberpay"), QStringLiteral("sbolpay"),
                                     QStringLiteral("tinkoffbank"), QStringLiteral("alfabank")};
    return schemes;
}

bool LinkOpener::isPaymentAppLink(const QUrl &url)
{
    if (!url.isValid()) return false;
    static const QRegularExpression fasterPayments(QStringLiteral("^bank[0-9]{6,16}$"));
    const QString scheme = url.scheme().toLower();
    return fasterPayments.match(scheme).hasMatch() || paymentAppSchemes().contains(scheme);
}

bool LinkOpener::openApplicationLink(const QUrl &url)
{
    if (isAllowed(url)) return open(url);
    if (!isPaymentAppLink(url)) {
        emit refused(url);
        return false;
    }
    if (m_probe && !m_probe(url.scheme().toLower())) return false;
    return m_handler ? m_handler(url) : false;
}

} // namespace ui
