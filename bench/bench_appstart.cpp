// The client as a user starts it, beside an empty Qt Quick window of the client's size started the
// same way, and beside that window with one line of text in it (what any window that shows text
// costs over an empty one: the fonts, the glyphs and the renderer's text pipelines). Each start is a
// second launch on a fresh private home (the first one, which shows the onboarding, runs before it),
// against the service stand-in, on a private session bus that starts no service. The three kinds take
// turns, N rounds; the medians are printed with their ratios to the empty window:
//   - exec → window viewable (the window mapped on the X display);
//   - resident and proportional memory 10 s after the window shows, with the home tab shown;
//   - the same after every tab has been opened once (the tab bar pressed as a user does);
//   - the same with the payment page open and after it has been closed again (a launch of its own,
//     for a user whose subscription has run out: the switch leads to the tariffs, and on to the page),
//     and the payment browser's own program while the page is open; the tariff screen before the page
//     is opened tells the page's own share;
//   - exec → exit of a launch that only hands over to the running client.
// Not a test: it prints figures.
//   scripts/bench-appstart [--rounds N] [--hold-ms N] [--detail] [--shots DIR]
// which runs, from a build's bin/ folder, under a virtual X display and a network namespace of its
// own (the stand-in takes the development deployment's port):
//   tests/app/own-loopback xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_appstart
//   bench_appstart --empty-window   the empty window itself
//   bench_appstart --text-window    the window with one line of text
// --detail prints the client's largest resident mappings at each step; --shots DIR writes the
// window's pictures with the payment page open and closed again there.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <poll.h>
#include <sys/wait.h>

namespace {

// The client's window at its first show (the canvas 393 x 700 at the window's default scale).
constexpr int kWindowWidth = 352;
constexpr int kWindowHeight = 627;
constexpr int kServicePort = 47443;

// The reference windows: empty, or with one line of text.
int referenceWindow(int argc, char *argv[], bool withText)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(
        QStringLiteral("import QtQuick\nWindow { width: %1; height: %2; visible: true; title: \"empty\"\n%3 }")
            .arg(kWindowWidth)
            .arg(kWindowHeight)
            .arg(withText ? QStringLiteral("Text { x: 16; y: 16; text: \"Velmora: VPN выключен\"; "
                                           "font.pixelSize: 17 }")
                          : QString())
            .toUtf8());
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}

// What a round starts.
enum class Kind { Empty, Text, Client };

const char *nameOf(Kind kind)
{
    return kind == Kind::Client ? "client" : kind == Kind::Text ? "one line of text" : "empty window";
}

double median(QList<double> values)
{
    values.removeIf([](double v) { return v < 0; });
    if (values.isEmpty()) return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Memory {
    double rssKiB = -1;
    double pssKiB = -1;
};

Memory memoryOf(qint64 pid)
{
    Memory m;
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 2) continue;
        if (f[0] == "Rss:") m.rssKiB = f[1].toDouble();
        if (f[0] == "Pss:") m.pssKiB = f[1].toDouble();
    }
    return m;
}

// The process's largest resident mappings, summed by file (anonymous ones by their kind).
void printLargestMappings(qint64 pid, const char *step)
{
    std::map<QByteArray, double> byName;
    QByteArray current;
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/smaps").arg(pid)).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.isEmpty() || f[0].isEmpty()) continue;
        if (f[0].contains('-') && !f[0].endsWith(':')) {
            current = f.size() >= 6 ? f.mid(5).join(' ') : QByteArray("[anonymous]");
        } else if (f[0] == "Rss:" && f.size() >= 2) {
            byName[current] += f[1].toDouble();
        }
    }
    std::vector<std::pair<double, QByteArray>> sorted;
    for (const auto &[name, kib] : byName)
        sorted.emplace_back(kib, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("  largest resident mappings (%s):\n", step);
    for (size_t i = 0; i < sorted.size() && i < 14; ++i)
        std::printf("    %7.1f MiB  %s\n", sorted[i].first / 1024, sorted[i].second.constData());
}

// The X display as the bench sees it: windows as they are mapped, their pictures, and the
// pointer pressed through the XTEST extension (loaded at run time).
class XDisplay {
public:
    bool open()
    {
        m_dpy = XOpenDisplay(nullptr);
        if (!m_dpy) return false;
        m_root = DefaultRootWindow(m_dpy);
        m_pidAtom = XInternAtom(m_dpy, "_NET_WM_PID", False);
        XSelectInput(m_dpy, m_root, SubstructureNotifyMask);
        XSync(m_dpy, False);
        if (void *xtst = dlopen("libXtst.so.6", RTLD_NOW)) {
            m_motion = reinterpret_cast<MotionFn>(dlsym(xtst, "XTestFakeMotionEvent"));
            m_button = reinterpret_cast<ButtonFn>(dlsym(xtst, "XTestFakeButtonEvent"));
        }
        return true;
    }
    bool canPress() const { return m_motion && m_button; }

    // Drops what was reported so far: a wait sees only windows mapped after it.
    void drain()
    {
        XSync(m_dpy, False);
        while (XPending(m_dpy)) {
            XEvent ev;
            XNextEvent(m_dpy, &ev);
        }
    }

    // Waits for a top-level window of `pid` to be mapped; 0 after `timeoutMs`.
    Window waitForWindowOf(qint64 pid, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (XPending(m_dpy)) {
                XEvent ev;
                XNextEvent(m_dpy, &ev);
                if (ev.type == MapNotify && !ev.xmap.override_redirect && pidOf(ev.xmap.window) == pid)
                    return ev.xmap.window;
            }
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return 0;
    }

    QSize sizeOf(Window w)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_dpy, w, &a) ? QSize(a.width, a.height) : QSize();
    }

    // A digest of what the window shows.
    size_t picture(Window w)
    {
        const QSize size = sizeOf(w);
        if (size.isEmpty()) return 0;
        XImage *image = XGetImage(m_dpy, w, 0, 0, unsigned(size.width()), unsigned(size.height()), AllPlanes, ZPixmap);
        if (!image) return 0;
        const size_t digest =
            qHash(QByteArrayView(image->data, qsizetype(image->bytes_per_line) * qsizetype(image->height)));
        XDestroyImage(image);
        return digest;
    }

    // Writes what the window shows (its child windows included) to `path`, a PNG file.
    bool save(Window w, const QString &path)
    {
        const QSize size = sizeOf(w);
        if (size.isEmpty()) return false;
        XImage *image = XGetImage(m_dpy, w, 0, 0, unsigned(size.width()), unsigned(size.height()), AllPlanes, ZPixmap);
        if (!image) return false;
        const bool saved =
            image->bits_per_pixel == 32 && QImage(reinterpret_cast<const uchar *>(image->data), image->width,
                                                  image->height, image->bytes_per_line, QImage::Format_RGB32)
                                               .save(path);
        XDestroyImage(image);
        return saved;
    }

    // Presses the pointer at (x, y) of the window.
    void press(Window w, int x, int y)
    {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(m_dpy, w, m_root, x, y, &rx, &ry, &child);
        m_motion(m_dpy, -1, rx, ry, 0);
        m_button(m_dpy, 1, True, 0);
        m_button(m_dpy, 1, False, 30);
        XFlush(m_dpy);
    }

private:
    qint64 pidOf(Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        qint64 pid = -1;
        if (XGetWindowProperty(m_dpy, w, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data && count == 1 && format == 32)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        if (data) XFree(data);
        return pid;
    }

    using MotionFn = int (*)(Display *, int, int, int, unsigned long);
    using ButtonFn = int (*)(Display *, unsigned, Bool, unsigned long);
    Display *m_dpy = nullptr;
    Window m_root = 0;
    Atom m_pidAtom = 0;
    MotionFn m_motion = nullptr;
    ButtonFn m_button = nullptr;
};

// A private home: XDG folders and a session bus of its own that activates no service.
class PrivateHome {
public:
    bool make(const QString &caFile)
    {
        if (!m_dir.isValid()) return false;
        for (const char *sub : {"runtime", "data", "config", "cache", "home", "runtime/velmora/service-standin"})
            QDir().mkpath(m_dir.filePath(QLatin1String(sub)));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The stand-in's authority, where the development deployment looks for it.
        if (!QFile::copy(caFile, m_dir.filePath(QStringLiteral("runtime/velmora/service-standin/ca.pem"))))
            return false;
        // And where the payment page's web engine looks for trusted roots, so that the page loads.
        const QString nssdb = m_dir.filePath(QStringLiteral("home/.pki/nssdb"));
        QDir().mkpath(nssdb);
        const QString db = QStringLiteral("sql:") + nssdb;
        if (QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", db, "--empty-password"}) != 0 ||
            QProcess::execute(QStringLiteral("certutil"),
                              {"-A", "-d", db, "-n", "velmora-standin", "-t", "C,,", "-i", caFile}) != 0)
            std::fprintf(stderr, "certutil failed: the payment page shows its certificate error\n");
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n")
                .arg(m_dir.filePath(QStringLiteral("runtime")))
                .toUtf8());
        config.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        // The address comes without a line break; it ends with the bus's id.
        while (!m_address.contains(QLatin1String("guid=")) && timer.elapsed() < 5000) {
            m_bus.waitForReadyRead(100);
            m_address += QString::fromUtf8(m_bus.readAllStandardOutput()).trimmed();
        }
        if (!m_address.contains(QLatin1String("guid="))) return false;
        // The system's keyring, which holds the device's identifier: started here on the private
        // bus (which starts nothing by itself), made and unlocked with a password, as a logged-in
        // desktop has it. Without it the client shows its keyring notice and loads no data. It
        // ends with the bus.
        QProcess keyring;
        keyring.setProcessEnvironment(environment());
        keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring.waitForStarted(5000)) {
            std::fprintf(stderr, "no gnome-keyring-daemon: the client runs without its keyring\n");
            return true;
        }
        keyring.write("bench-password");
        keyring.closeWriteChannel();
        keyring.waitForFinished(10'000);
        return true;
    }
    ~PrivateHome()
    {
        m_bus.kill();
        m_bus.waitForFinished(3000);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        return env;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
};

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning) return;
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(10'000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// Where the client's tab bar and payment path are pressed, in the canvas's 393 x 700 points.
struct CanvasPoint {
    double x, y;
};
QPoint inWindow(QSize window, CanvasPoint p)
{
    const double scale = std::min(window.width() / 393.0, window.height() / 700.0);
    return {int(window.width() / 2.0 + (p.x - 393 / 2.0) * scale),
            int(window.height() / 2.0 + (p.y - 700 / 2.0) * scale)};
}
// The tab bar: the visible tabs share the bar's width (Home, Modes, Support, Settings).
constexpr CanvasPoint kTabs[] = {{66, 655}, {153, 655}, {240, 655}, {327, 655}};
// The way to the payment page of a user whose subscription has run out: the home screen's switch
// (the tariffs), "Продолжить" under the plans, "Продолжить" in the renewal notice; and back: the
// page's back button (at its first page it closes the page), then the tariffs' back button.
constexpr CanvasPoint kHomeSwitch{196, 368};
constexpr CanvasPoint kTariffsContinue{196, 503};
constexpr CanvasPoint kConsentContinue{196, 450};
constexpr CanvasPoint kPageBack{32, 32};
constexpr CanvasPoint kTariffsBack{32, 22};

struct Figures {
    double viewableMs = -1;
    Memory home, tabs;
    double forwardMs = -1;
    // The payment launch: at home before the page, with the page open, after it was closed.
    Memory paymentBefore, paymentOpen, paymentClosed;
    // The tariff screen that leads to the page, before the page is opened.
    Memory paymentTariffs;
    // The payment browser's own program while the page is open (its page renderers left out, as
    // they were when the browser ran in the client), and whether it was still running once closed.
    Memory paymentHelper;
    bool helperLeft = false;
};

// The client's payment browser program (a child of `parent`), or 0.
qint64 paymentHelperOf(qint64 parent)
{
    const QStringList children = QString::fromLatin1(readFile(QStringLiteral("/proc/%1/task/%1/children").arg(parent)))
                                     .split(' ', Qt::SkipEmptyParts);
    for (const QString &child : children)
        if (readFile(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == "velmora-payment")
            return child.toLongLong();
    return 0;
}

class Bench {
public:
    QString bin;
    int holdMs = 10'000;
    bool detail = false;
    // Where the window's pictures with the payment page open and closed again go (--shots DIR).
    QString shotDir;
    XDisplay x;
    QString caFile;
    QProcess *standin = nullptr;
    // The "main" answer of a user whose subscription has run out (the stand-in's own, changed).
    QString expiredMain;

    QJsonObject command(const QJsonObject &cmd)
    {
        standin->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        standin->waitForBytesWritten(3000);
        while (!standin->canReadLine() && standin->waitForReadyRead(5000)) {
        }
        return QJsonDocument::fromJson(standin->readLine()).object();
    }

    // Presses at `p` and waits until the picture changes (at most 5 s); false when it did not.
    bool pressAndSettle(Window w, CanvasPoint p, int settleMs)
    {
        const size_t before = x.picture(w);
        const QPoint at = inWindow(x.sizeOf(w), p);
        x.press(w, at.x(), at.y());
        QElapsedTimer timer;
        timer.start();
        bool changed = false;
        while (!changed && timer.elapsed() < 5000) {
            QThread::msleep(100);
            changed = x.picture(w) != before;
        }
        QThread::msleep(settleMs);
        return changed;
    }

    // A first launch on `home` (the client's onboarding; caches made), not counted, and then the
    // second launch `p`, started as a user starts it, until its window `w` is mapped; the time from
    // exec to that goes to `viewableMs`.
    bool launch(const PrivateHome &home, Kind kind, QProcess &p, Window &w, double &viewableMs)
    {
        const bool client = kind == Kind::Client;
        const QString program = client ? bin + QStringLiteral("/velmora") : QCoreApplication::applicationFilePath();
        const QStringList args = client               ? QStringList()
                                 : kind == Kind::Text ? QStringList{QStringLiteral("--text-window")}
                                                      : QStringList{QStringLiteral("--empty-window")};
        const char *what = nameOf(kind);
        {
            QProcess first;
            first.setProcessEnvironment(home.environment());
            first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            first.setStandardOutputFile(QProcess::nullDevice());
            x.drain();
            first.start(program, args);
            if (!first.waitForStarted() || !x.waitForWindowOf(first.processId(), 30'000)) {
                std::fprintf(stderr, "the %s's first launch showed no window\n", what);
                stop(first);
                return false;
            }
            QThread::msleep(4000);
            stop(first);
        }
        p.setProcessEnvironment(home.environment());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        x.drain();
        QElapsedTimer exec;
        exec.start();
        p.start(program, args);
        if (!p.waitForStarted()) return false;
        w = x.waitForWindowOf(p.processId(), 30'000);
        if (!w) {
            std::fprintf(stderr, "the %s showed no window\n", what);
            stop(p);
            return false;
        }
        viewableMs = double(exec.nsecsElapsed()) / 1e6;
        return true;
    }

    std::optional<Figures> sample(Kind kind, int round)
    {
        const bool client = kind == Kind::Client;
        PrivateHome home;
        if (!home.make(caFile)) {
            std::fprintf(stderr, "no private home or session bus\n");
            return std::nullopt;
        }
        const char *what = nameOf(kind);
        Figures f;
        QProcess p;
        Window w = 0;
        if (!launch(home, kind, p, w, f.viewableMs)) return std::nullopt;
        const QSize size = x.sizeOf(w);
        QThread::msleep(holdMs);
        f.home = memoryOf(p.processId());
        std::printf("round %d, %s: viewable after %.0f ms (%dx%d), resident %.1f MiB, proportional %.1f MiB\n", round,
                    what, f.viewableMs, size.width(), size.height(), f.home.rssKiB / 1024, f.home.pssKiB / 1024);
        if (detail && client) printLargestMappings(p.processId(), "home");

        if (client) {
            // A launch that only hands over to the running client.
            QList<double> forwards;
            for (int i = 0; i < 3; ++i) {
                QProcess second;
                second.setProcessEnvironment(home.environment());
                second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                QElapsedTimer timer;
                timer.start();
                second.start(bin + QStringLiteral("/velmora"), {});
                second.waitForFinished(30'000);
                forwards << double(timer.nsecsElapsed()) / 1e6;
            }
            f.forwardMs = median(forwards);

            // Every tab once, then home again.
            bool pressed = x.canPress();
            for (int tab : {1, 2, 3, 0})
                pressed = pressAndSettle(w, kTabs[tab], 1500) && pressed;
            if (!pressed) std::fprintf(stderr, "round %d: a tab press changed nothing on screen\n", round);
            QThread::msleep(holdMs);
            f.tabs = memoryOf(p.processId());
            if (detail) printLargestMappings(p.processId(), "every tab opened");
        }
        stop(p);
        if (client && x.canPress() && !samplePayment(f, round)) return std::nullopt;
        return f;
    }

    // The payment page opened and closed again, in a launch of its own for a user whose
    // subscription has run out.
    bool samplePayment(Figures &f, int round)
    {
        PrivateHome home;
        if (!home.make(caFile)) {
            std::fprintf(stderr, "no private home or session bus\n");
            return false;
        }
        const QString apiPath = command({{"cmd", "api_path"}}).value(QLatin1String("api_path")).toString();
        command({{"cmd", "script"},
                 {"path", apiPath + QStringLiteral("main")},
                 {"status", 200},
                 {"body", expiredMain},
                 {"times", -1}});
        QProcess p;
        Window w = 0;
        double viewableMs = -1;
        const bool launched = launch(home, Kind::Client, p, w, viewableMs);
        if (launched) {
            QThread::msleep(holdMs);
            f.paymentBefore = memoryOf(p.processId());
            bool pressed = pressAndSettle(w, kHomeSwitch, 1500);
            QThread::msleep(holdMs);
            f.paymentTariffs = memoryOf(p.processId());
            pressed = pressAndSettle(w, kTariffsContinue, 1500) && pressed;
            pressed = pressAndSettle(w, kConsentContinue, 1500) && pressed;
            QThread::msleep(holdMs);
            f.paymentOpen = memoryOf(p.processId());
            if (const qint64 helper = paymentHelperOf(p.processId())) f.paymentHelper = memoryOf(helper);
            if (detail) printLargestMappings(p.processId(), "payment page open");
            if (!shotDir.isEmpty()) x.save(w, QStringLiteral("%1/payment-open-%2.png").arg(shotDir).arg(round));
            pressed = pressAndSettle(w, kPageBack, 1500) && pressed;
            pressed = pressAndSettle(w, kTariffsBack, 1500) && pressed;
            if (!pressed)
                std::fprintf(stderr, "round %d: a press on the way to the payment page changed nothing\n", round);
            QThread::msleep(holdMs);
            f.paymentClosed = memoryOf(p.processId());
            f.helperLeft = paymentHelperOf(p.processId()) != 0;
            if (detail) printLargestMappings(p.processId(), "payment page closed");
            if (!shotDir.isEmpty()) x.save(w, QStringLiteral("%1/payment-closed-%2.png").arg(shotDir).arg(round));
            std::printf("round %d, payment page: resident %.1f MiB before, %.1f MiB with the tariffs, %.1f MiB open "
                        "(its browser %.1f MiB), %.1f MiB closed again%s\n",
                        round, f.paymentBefore.rssKiB / 1024, f.paymentTariffs.rssKiB / 1024,
                        f.paymentOpen.rssKiB / 1024, f.paymentHelper.rssKiB / 1024, f.paymentClosed.rssKiB / 1024,
                        f.helperLeft ? " (its browser still running)" : "");
        }
        stop(p);
        command({{"cmd", "clear"}});
        return launched;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--empty-window") == 0) return referenceWindow(argc, argv, false);
        if (qstrcmp(argv[i], "--text-window") == 0) return referenceWindow(argc, argv, true);
    }

    QCoreApplication app(argc, argv);
    Bench bench;
    bench.bin = QCoreApplication::applicationDirPath();
    int rounds = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size()) rounds = args[++i].toInt();
        if (args[i] == QLatin1String("--hold-ms") && i + 1 < args.size()) bench.holdMs = args[++i].toInt();
        if (args[i] == QLatin1String("--detail")) bench.detail = true;
        if (args[i] == QLatin1String("--shots") && i + 1 < args.size()) bench.shotDir = args[++i];
    }
    if (!bench.x.open()) {
        std::fprintf(stderr, "no X display: run under xvfb-run (see the head of bench_appstart.cpp)\n");
        return 1;
    }
    if (!bench.x.canPress()) std::fprintf(stderr, "no XTEST library: the tabs are not pressed\n");

    // The service stand-in at the development deployment's address.
    QTemporaryDir state;
    QProcess standin;
    standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standin.start(
        bench.bin + QStringLiteral("/velmora_service_standin"),
        {QStringLiteral("--port"), QString::number(kServicePort), QStringLiteral("--state-dir"), state.path()});
    standin.waitForReadyRead(15'000);
    const QJsonObject ready = QJsonDocument::fromJson(standin.readLine()).object();
    if (!ready.value(QLatin1String("ready")).toBool()) {
        std::fprintf(stderr,
                     "the service stand-in cannot listen on port %d (run in a network namespace of its own: "
                     "tests/app/own-loopback)\n",
                     kServicePort);
        return 1;
    }
    bench.caFile = ready.value(QLatin1String("ca")).toString();
    bench.standin = &standin;
    // A user whose subscription has run out, with no other offer before the switch.
    {
        QJsonObject answer = QJsonDocument::fromJson(readFile(qEnvironmentVariable("VELMORA_FIXTURES_DIR") +
                                                              QStringLiteral("/service-standin/main.json")))
                                 .object();
        QJsonObject main = answer.value(QLatin1String("main")).toObject();
        main.insert(QStringLiteral("switch"), QStringLiteral("exp"));
        main.insert(QStringLiteral("btn_type"), QStringLiteral("exp"));
        main.insert(QStringLiteral("btn_text"), QStringLiteral("Оформить"));
        main.insert(QStringLiteral("sub_active"), false);
        main.insert(QStringLiteral("sub"), QStringLiteral("expired"));
        main.insert(QStringLiteral("move_button"), false);
        answer.insert(QStringLiteral("main"), main);
        answer.insert(QStringLiteral("sub_panel"), QJsonObject{{"state", "expired"}});
        if (main.isEmpty() || !answer.contains(QLatin1String("tariffs"))) {
            std::fprintf(stderr, "no main.json fixture (run through scripts/bench-appstart)\n");
            return 1;
        }
        bench.expiredMain =
            QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))
                .replace(QStringLiteral("{origin}"), QStringLiteral("https://127.0.0.1:%1").arg(kServicePort));
    }

    const QByteArray loadBefore = readFile(QStringLiteral("/proc/loadavg")).trimmed();
    QList<Figures> client, empty, text;
    for (int round = 1; round <= rounds; ++round) {
        // The kinds take turns; which goes first changes from round to round.
        QList<Kind> order{Kind::Empty, Kind::Client, Kind::Text};
        std::rotate(order.begin(), order.begin() + (round - 1) % order.size(), order.end());
        for (Kind kind : order) {
            const auto f = bench.sample(kind, round);
            if (!f) return 1;
            (kind == Kind::Client ? client : kind == Kind::Text ? text : empty) << *f;
        }
    }
    const QByteArray loadAfter = readFile(QStringLiteral("/proc/loadavg")).trimmed();
    standin.closeWriteChannel();
    standin.waitForFinished(3000);

    auto med = [](const QList<Figures> &list, auto field) {
        QList<double> values;
        for (const Figures &f : list)
            values << field(f);
        return median(values);
    };
    const double tClient = med(client, [](const Figures &f) { return f.viewableMs; });
    const double tEmpty = med(empty, [](const Figures &f) { return f.viewableMs; });
    const double rEmpty = med(empty, [](const Figures &f) { return f.home.rssKiB; });
    const double pEmpty = med(empty, [](const Figures &f) { return f.home.pssKiB; });
    const double tText = med(text, [](const Figures &f) { return f.viewableMs; });
    const double rText = med(text, [](const Figures &f) { return f.home.rssKiB; });
    const double rHome = med(client, [](const Figures &f) { return f.home.rssKiB; });
    const double pHome = med(client, [](const Figures &f) { return f.home.pssKiB; });
    const double rTabs = med(client, [](const Figures &f) { return f.tabs.rssKiB; });
    const double pTabs = med(client, [](const Figures &f) { return f.tabs.pssKiB; });
    const double forward = med(client, [](const Figures &f) { return f.forwardMs; });
    const double rPayBefore = med(client, [](const Figures &f) { return f.paymentBefore.rssKiB; });
    const double rPayOpen = med(client, [](const Figures &f) { return f.paymentOpen.rssKiB; });
    const double rPayTariffs = med(client, [](const Figures &f) { return f.paymentTariffs.rssKiB; });
    const double rPayClosed = med(client, [](const Figures &f) { return f.paymentClosed.rssKiB; });
    const double rPayHelper = med(client, [](const Figures &f) { return f.paymentHelper.rssKiB; });
    const double rPayKept = med(client, [](const Figures &f) {
        return f.paymentClosed.rssKiB < 0 || f.paymentBefore.rssKiB < 0
                   ? -1
                   : f.paymentClosed.rssKiB - f.paymentBefore.rssKiB;
    });

    std::printf("\nmedians of %d rounds (second launch; load average %s before, %s after)\n", rounds,
                loadBefore.constData(), loadAfter.constData());
    std::printf(
        "exec -> window viewable:          client %6.0f ms,    empty window %6.0f ms,    ratio %.2f (goal <= 1.3)\n",
        tClient, tEmpty, tClient / tEmpty);
    std::printf(
        "resident, home shown:             client %6.1f MiB,   empty window %6.1f MiB,   ratio %.2f (goal <= 1.3)\n",
        rHome / 1024, rEmpty / 1024, rHome / rEmpty);
    std::printf("proportional, home shown:         client %6.1f MiB,   empty window %6.1f MiB,   ratio %.2f\n",
                pHome / 1024, pEmpty / 1024, pHome / pEmpty);
    std::printf(
        "the window with one line of text: resident %6.1f MiB, ratio %.2f; viewable after %.0f ms, ratio %.2f\n",
        rText / 1024, rText / rEmpty, tText, tText / tEmpty);
    std::printf("resident, every tab opened once:  client %6.1f MiB,   ratio %.2f (goal <= 1.5)\n", rTabs / 1024,
                rTabs / rEmpty);
    std::printf("proportional, every tab opened:   client %6.1f MiB,   ratio %.2f\n", pTabs / 1024, pTabs / pEmpty);
    std::printf(
        "payment page (own launch):        resident %6.1f MiB at home, %6.1f MiB with the tariffs, %6.1f MiB open, "
        "%6.1f MiB closed again\n",
        rPayBefore / 1024, rPayTariffs / 1024, rPayOpen / 1024, rPayClosed / 1024);
    std::printf("payment page's browser program:   resident %6.1f MiB while open (none: not running)\n",
                rPayHelper / 1024);
    std::printf("payment page, kept once closed:   %+6.1f MiB over the figure at home (open: %+.1f MiB; the page "
                "alone, open over the tariffs: %+.1f MiB)\n",
                rPayKept / 1024, (rPayOpen - rPayBefore) / 1024, (rPayOpen - rPayTariffs) / 1024);
    std::printf("a launch that hands over:         exec -> exit %.0f ms (goal <= 200 ms on an idle machine)\n",
                forward);
    return 0;
}
