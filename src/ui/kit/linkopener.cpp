#include "ui/kit/linkopener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QGuiApplication>
#include <QWindow>
#include <QFile>
#include <QJSEngine>
#include <QLocale>
#include <QStandardPaths>
#include <QProcess>
#include <QRegularExpression>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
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

// The desktop's tool asked about a scheme, in a process group of its own: the group ends whole
// with the question, whether its limit ends it or this program does (as the program quits, the
// question goes with it), so nothing a hung tool started outlives it.
// The groups of the questions under way, for endSchemeChecks(): written on the window's thread,
// read by a signal handler, which takes no lock.
std::array<std::atomic<pid_t>, 16> g_groups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

class SchemeQuery : public QProcess {
public:
    explicit SchemeQuery(QObject *parent) : QProcess(parent)
    {
        connect(this, &QProcess::started, this, [this] {
            m_group = pid_t(processId());
            for (std::atomic<pid_t> &slot : g_groups) {
                pid_t none = 0;
                if (slot.compare_exchange_strong(none, m_group)) break;
            }
        });
        // Once the tool has ended its group's id may be another's.
        connect(this, &QProcess::finished, this, [this] { forget(); });
    }
    ~SchemeQuery() override { forget(); }
    void endGroup()
    {
        if (m_group > 0) ::kill(-m_group, SIGKILL);
    }

private:
    void forget()
    {
        for (std::atomic<pid_t> &slot : g_groups) {
            pid_t group = m_group;
            slot.compare_exchange_strong(group, 0);
        }
        m_group = 0;
    }
    pid_t m_group = 0;
};

// Asks the desktop's MIME database for the scheme's handler, and tells `answer` when it has
// answered, without waiting for it here; bounded, so a hung helper is given up after
// kSchemeCheckLimit (and killed with what it started, collected once it has ended). It gets none
// of this program's descriptors but its three.
void askForSchemeHandler(const QString &scheme, LinkOpener::ApplicationAnswer answer)
{
    auto *query = new SchemeQuery(QCoreApplication::instance());
    // (As the program quits, on whichever thread ends it: it may end without taking its objects
    // down, and a process object taken down would end the tool alone.)
    QObject::connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, query, [query] { query->endGroup(); },
        Qt::DirectConnection);
    // In a process group of its own, which the limit ends whole (a helper it started included).
    query->setChildProcessModifier([] {
        closeOthersOnExec();
        ::setpgid(0, 0);
    });
    auto pending = std::make_shared<LinkOpener::ApplicationAnswer>(std::move(answer));
    const auto tell = [pending](const QString &named) {
        if (const LinkOpener::ApplicationAnswer done = std::exchange(*pending, {})) done(named);
    };
    auto *limit = new QTimer(query);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, query, [query, tell] {
        qWarning("the desktop did not say within %lld s whether it has an application for a link",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(LinkOpener::kSchemeCheckLimit).count()));
        tell(QString());
        query->endGroup();
        query->kill();
    });
    QObject::connect(query, &QProcess::finished, query, [query, tell](int code, QProcess::ExitStatus status) {
        // The first line names the entry; a tool that failed names none.
        const QString named = status == QProcess::NormalExit && code == 0
                                  ? QString::fromUtf8(query->readAllStandardOutput()).section(u'\n', 0, 0).trimmed()
                                  : QString();
        tell(named);
        query->deleteLater();
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [query, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        tell(QString());
        query->deleteLater();
    });
    limit->start(LinkOpener::kSchemeCheckLimit);
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
}

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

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

// What the portal's answer to OpenURI leaves: opened when the link went (the portal took it, or
// refused it, which stands, or the opener was started in the place of a portal that is not there
// after all or said it did not open it); unanswered when the portal gave no answer within its
// limit, and then nothing else is asked to open it (the portal may yet do so).
LinkOpener::Handed portalAnswered(const QDBusPendingCallWatcher &w, const std::function<bool()> &withOpener)
{
    if (!w.isError()) return true;
    const QString error = w.error().name();
    if (error == QLatin1String("org.freedesktop.portal.Error.NotAllowed")) {
        qWarning("the desktop's portal refused to open a link");
        return true;
    }
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error == QLatin1String("org.freedesktop.DBus.Error.TimedOut")) {
        qWarning(
            "the desktop's portal did not answer within %lld s; the link is not handed on again",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(LinkOpener::kPortalLimit).count()));
        LinkOpener::Handed silent(false);
        silent.unanswered = true;
        return silent;
    }
    // One without the OpenURI part, one that failed to start, one that failed.
    qWarning("the desktop's portal did not open a link (%s); the desktop's opener is asked", qPrintable(error));
    return withOpener();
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

bool LinkOpener::openOnDesktop(const QUrl &url, Done done)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    const auto withOpener = [address] { return startOpener(QStringLiteral("xdg-open"), {address}); };
    if (!portalOnBus()) {
        const bool started = withOpener();
        if (done) done(started);
        return started;
    }
    // The desktop's portal opens it as the desktop does, and starts the application itself.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    call << portalParentWindow() << address << QVariantMap();
    auto *reply = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, int(std::chrono::milliseconds(kPortalLimit).count())));
    QObject::connect(reply, &QDBusPendingCallWatcher::finished, reply,
                     [withOpener, done = std::move(done)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const Handed handed = portalAnswered(*w, withOpener);
                         if (done) done(handed);
                     });
    return true;
}

LinkOpener::LinkOpener(QObject *parent) : QObject(parent), m_probe(askForSchemeHandler) {}

LinkOpener &LinkOpener::shared()
{
    static LinkOpener *instance = new LinkOpener(QCoreApplication::instance());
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

bool LinkOpener::handOn(const QUrl &url, Done done)
{
    if (m_desktop) return openOnDesktop(url, std::move(done));
    const bool handed = m_handler && m_handler(url);
    if (done) done(handed);
    return handed;
}

bool LinkOpener::open(const QUrl &url)
{
    return handOnAllowed(url, false, {});
}

bool LinkOpener::openAsWritten(const QUrl &url)
{
    return openAsWritten(url, {});
}

bool LinkOpener::openAsWritten(const QUrl &url, Done done)
{
    return handOnAllowed(url, true, std::move(done));
}

bool LinkOpener::handOnAllowed(const QUrl &url, bool plainWebToo, Done done)
{
    const bool plainWeb = plainWebToo && url.isValid() &&
                          url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
                          !url.host().isEmpty();
    if (!plainWeb && !isAllowed(url)) {
        emit refused(url);
        if (done) done(false);
        return false;
    }
    return handOn(url, std::move(done));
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

void LinkOpener::endSchemeChecks()
{
    for (const std::atomic<pid_t> &slot : g_groups)
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
}

bool LinkOpener::isRefusedScheme(const QString &lowerScheme)
{
    // Each scheme a family's name stands for (the family's own name, its secure sibling with an
    // "s" after it), not the only names that link to it.
    static const QSet<QString> refused{
        // Code, and the program's, the engine's and the machine's own data.
        "javascript", "vbscript", "data", "blob", "filesystem", "file", "about", "view-source", "chrome",
        "chrome-extension", "qrc", "jar", "res", "resource",
        // File systems, shares and file transfers.
        "smb", "cifs", "nfs", "afp", "ftp", "ftps", "ftpes", "ftpis", "tftp", "sftp", "scp", "sshfs", "rsync", "fish",
        "dav", "davs", "webdav", "ldap", "ldaps", "mtp", "gphoto2", "afc", "obex", "archive", "trash", "recent",
        "computer", "network", "burn", "admin", "google-drive", "gdrive", "onedrive", "dropbox", "dns-sd",
        // Remote shells and remote desktops.
        "ssh", "telnet", "rlogin", "rsh", "rexec", "tn3270", "tn5250", "vnc", "rdp", "spice", "x2go", "teamviewer",
        "anydesk",
        // The desktop's own settings, help and shells, and its installers.
        "search-ms", "search", "shell", "hcp", "help", "ghelp", "man", "info", "settings", "gnome-control-center",
        "systemsettings", "apt", "appstream", "snap", "flatpak",
        // Calls and messages.
        "tel", "sms", "callto", "sip", "sips", "facetime", "facetime-audio",
        // Windows' own, joined to anything or alone (ms-settings, x-ms-foo, ms+settings, ms).
        "ms"};
    if (refused.contains(lowerScheme)) return true;
    // A scheme is judged by the families it is of: a compound names each scheme it is made of
    // ("git+ssh", "svn+ssh", "ssh+x", "file+x": what carries it is one of them), a secure sibling
    // is its family's ("webdavs", "sftps"), and a numbered one too ("ssh2", "smb1", "x-ms2"):
    // each part between the joins is looked at whole ("tn3270") and as the letters between its
    // digits.
    static const QRegularExpression joins(QStringLiteral("[+.-]"));
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const auto isRefusedPart = [](const QString &part) {
        return refused.contains(part) || (part.endsWith(u's') && refused.contains(part.chopped(1)));
    };
    const QStringList parts = lowerScheme.split(joins, Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), [&](const QString &part) {
        if (isRefusedPart(part)) return true;
        const QStringList letters = part.split(digits, Qt::SkipEmptyParts);
        return std::any_of(letters.cbegin(), letters.cend(), isRefusedPart);
    });
}

bool LinkOpener::takesApplicationLink(const QUrl &url)
{
    if (isAllowed(url)) return true;
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return !scheme.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
           !isRefusedScheme(scheme);
}

void LinkOpener::openApplicationLink(const QUrl &url, Done done)
{
    if (!takesApplicationLink(url)) {
        emit refused(url);
        if (done) done(false);
        return;
    }
    if (isAllowed(url) || !m_probe) {
        handOn(url, std::move(done));
        return;
    }
    QPointer<LinkOpener> self(this);
    m_probe(url.scheme().toLower(), [self, url, done = std::move(done)](const QString &named) {
        if (!named.isEmpty() && self)
            self->handOn(url, done);
        else if (done)
            done(false);
    });
}

void LinkOpener::handOnApplicationLink(const QUrl &url, Done done)
{
    if (!takesApplicationLink(url)) {
        emit refused(url);
        if (done) done(false);
        return;
    }
    handOn(url, std::move(done));
}

void LinkOpener::findApplication(const QUrl &url, ApplicationAnswer answer)
{
    if (!takesApplicationLink(url) || !m_probe) {
        if (answer) answer(QString());
        return;
    }
    m_probe(url.scheme().toLower(), [answer = std::move(answer)](const QString &named) {
        if (answer) answer(named.isEmpty() ? QString() : applicationName(named, QLocale().name()));
    });
}

QString LinkOpener::applicationName(const QString &desktopId, const QString &locale)
{
    QString stem = desktopId;
    if (stem.endsWith(QLatin1String(".desktop"))) stem.chop(8);
    // An entry's id names its file under an applications folder, a dash standing for a folder
    // of its own where the file lies in one ("vendor-bank.desktop": vendor/bank.desktop).
    QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    for (qsizetype dash = desktopId.indexOf(u'-'); path.isEmpty() && dash > 0;
         dash = desktopId.indexOf(u'-', dash + 1)) {
        QString nested = desktopId;
        nested[dash] = u'/';
        path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, nested);
    }
    if (path.isEmpty()) return stem;
    // The desktop's own reader of its entries: the localized name ("Name[ru]"), escapes and all
    // (the translations kept: the program's language is not the process's locale).
    GKeyFile *entry = g_key_file_new();
    GError *error = nullptr;
    QString name;
    if (g_key_file_load_from_file(entry, QFile::encodeName(path).constData(), G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
        if (gchar *value = g_key_file_get_locale_string(
                entry, "Desktop Entry", "Name", locale.isEmpty() ? nullptr : locale.toUtf8().constData(), &error)) {
            name = QString::fromUtf8(value).simplified();
            g_free(value);
        }
    }
    if (error) {
        qWarning("the desktop entry %s has no name: %s", qPrintable(desktopId), error->message);
        g_error_free(error);
    }
    g_key_file_free(entry);
    return name.isEmpty() ? stem : name;
}

} // namespace ui
