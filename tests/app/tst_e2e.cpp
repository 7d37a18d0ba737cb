// The application as a user meets it, under a real X display and against the service and tunnel
// stand-ins. From outside: it starts with its window, a second launch brings the window back
// instead of starting twice, links reach the running application, closing the window keeps it
// running, the widget's stand-in switches the tunnel while the state file follows, and the desktop
// entry's Quit action ends it. Inside the
// window, through the accessibility bus as a screen reader drives it: the home screen shows the
// service's configuration and its switch connects and disconnects, the service's alert opens the
// diagnostic log over the home screen, the Modes tab changes what the tunnel holds, a message typed
// in the support chat reaches the service and its reply appears (reported shown once), Settings
// offers launching at login while the desktop has no tray and follows a tray coming and going,
// the VPN key deleted in Settings is
// fetched again from the service by the next connection, the support log opened from Settings
// shows today's lines and hands its export file to the desktop, and the update the service offers
// shows on the home screen's banner and is started from the Settings row; the scroll bars of the
// support centre, the chat, Settings and the log viewer are named and no focus stop. Last, a first
// launch on a fresh installation shows the onboarding, which leads to the home screen and does not
// come back. With "--display-loss" first: the display going away under the application ends it
// as its quit does.

#include "../support/servicestandin.h"
#include "../tunnel/standinsupport.h"
#include "atspi.h"
#include "earlierrun.h"
#include "standintraywatcher.h"

#include "app/widgetbridge.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/profilestore.h"
#include "platform/paths/paths.h"
#include "testing/testpaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace {

const QString kBin = platform::testing::binDir();
// The X helper beside this test's source (the fixtures' folder is the tests' own).
const QString kXWindow = QDir::cleanPath(VELMORA_FIXTURE_PATH("/../app/xwindow.py"));
// The development deployment's service domain.
constexpr int kServicePort = 47443;

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr, int timeoutMs = 10'000,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// How long a wait for the window's state may take on a loaded machine.
constexpr int kWindowWaitMs = 30'000;

// The X display as a window manager sees it, asked through one xwindow.py that stays running for
// the whole test: starting Python for every look took seconds on a loaded machine (ten behind a
// version manager's shim), so a wait for the window got only a few looks.
class XWindows {
public:
    // On the display `env` names (the test's own by default).
    explicit XWindows(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) : m_env(env) {}
    ~XWindows() { stop(); }

    // The helper's answer to `command` ("state", "close", "icon") about the window titled
    // "Velmora"; empty when it gave none.
    QString ask(const QString &command)
    {
        if (m_helper.state() == QProcess::NotRunning) {
            m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_helper.setProcessEnvironment(m_env);
            m_helper.start(QStringLiteral("python3"), {kXWindow, QStringLiteral("serve")});
            if (!m_helper.waitForStarted(10'000)) return {};
        }
        m_helper.write(command.toUtf8() + " Velmora\n");
        while (!m_helper.canReadLine())
            if (!m_helper.waitForReadyRead(10'000)) {
                stop();
                return {};
            }
        return QString::fromUtf8(m_helper.readLine()).trimmed();
    }

    void stop()
    {
        if (m_helper.state() == QProcess::NotRunning) return;
        m_helper.closeWriteChannel();
        if (!m_helper.waitForFinished(5000)) {
            m_helper.kill();
            m_helper.waitForFinished();
        }
    }

private:
    QProcessEnvironment m_env;
    QProcess m_helper;
};

// The tunnel profiles the application keeps.
int storedProfiles()
{
    std::optional<platform::netext::VPNError> error;
    const auto profiles = platform::netext::ProfileStore(platform::netext::ProfileStore::defaultPath()).loadAll(&error);
    return profiles ? int(profiles->size()) : -1;
}

std::optional<app::WidgetVPNState> state()
{
    return app::WidgetBridge().readState();
}

app::WidgetVPNState::Phase phase()
{
    const auto s = state();
    return s ? s->phase : app::WidgetVPNState::Phase::Disconnected;
}

// The routing mode the running tunnel stand-in last took (the live routing message): "0" Smart,
// "1" Sites, "2" Full.
QString tunnelMode()
{
    QFile f(platform::paths::groupContainer() + QStringLiteral("/tunnel/routing_apply.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QJsonObject routing =
        QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("routing")).toObject();
    return routing.value(QLatin1String("routing.goMode")).toString();
}

// The application started as the user starts it; `env` adds to or replaces its environment.
void startApp(QProcess &app, bool accessible, const QProcessEnvironment &extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (accessible) env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(extra);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(kBin + QStringLiteral("/velmora"));
}

// Ends the application however the test ends (a test that quits it first leaves nothing to kill).
auto killedAtTheEnd(QProcess &app)
{
    return qScopeGuard([&app] {
        app.kill();
        app.waitForFinished();
    });
}

void stopApp(QProcess &app)
{
    if (app.state() == QProcess::NotRunning) return;
    ::kill(pid_t(app.processId()), SIGTERM);
    if (!app.waitForFinished(10'000)) {
        app.kill();
        app.waitForFinished();
    }
}

} // namespace

// What both of the test's parts start from: the tunnel stand-in installed, a profile with the
// user's key as an earlier run of the application left it, and the service at the development
// deployment's address.
class E2EFixture : public QObject {
protected:
    ServiceStandin m_service;
    QProcessEnvironment m_appEnv;

    void startTheService()
    {
        installStandinFromBundle();
        // The earlier run's one-time cleanup done too. The key is the one the service holds for
        // this user (its main answer carries it; a main answer without it would have the client
        // remove the key).
        QFile issued(VELMORA_FIXTURE_PATH("/service-standin/getkey.json"));
        QVERIFY(issued.open(QIODevice::ReadOnly));
        const QString key =
            QJsonDocument::fromJson(issued.readAll()).object().value(QLatin1String("keyData")).toString();
        QVERIFY(!key.isEmpty());
        QVERIFY(saveEarlierRunProfile(key));
        // The test runs in a network namespace of its own, so the port is free.
        QVERIFY2(m_service.start({QStringLiteral("--port"), QString::number(kServicePort)}),
                 "the service stand-in cannot listen on the development deployment's port");
    }
};

class TestE2E : public E2EFixture {
    Q_OBJECT
private:
    XWindows m_x;
    QProcess m_app;
    atspi::Bus m_a11y;
    std::optional<atspi::Node> m_window;
    // The desktop's opener as the application finds it on its path: it writes what it was given
    // to `opened.txt` beside it.
    QTemporaryDir m_desktop;
    // The update the service offers through its version check.
    const QString m_updatePath = QStringLiteral("/linux/Velmora-9.9.0.update");
    // The title of the alert the service shows on the home screen.
    const QString m_alertTitle = QStringLiteral("Соединение нестабильно");

    // "viewable", "hidden", or "none" while there is no window.
    QString windowState() { return m_x.ask(QStringLiteral("state")); }

    QStringList opened() const
    {
        QFile f(m_desktop.filePath(QStringLiteral("opened.txt")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The window's object named `name` (of role `role` unless empty), waiting for it to appear;
    // with `onScreen`, only one that is on screen.
    std::optional<atspi::Node> waitFor(const QString &name, const QString &role = {}, int timeoutMs = 10'000,
                                       bool onScreen = false)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            if (m_window && !onScreen) {
                if (auto node = m_a11y.find(*m_window, name, role)) return node;
            } else if (m_window) {
                const QList<atspi::Node> nodes = m_a11y.findAll(*m_window, [&](const atspi::Node &n) {
                    return m_a11y.name(n) == name && (role.isEmpty() || m_a11y.roleName(n) == role) &&
                           m_a11y.isShowing(n);
                });
                if (!nodes.isEmpty()) return nodes.constFirst();
            }
            // The application's root again: the application may have been started anew.
            if (auto app = m_a11y.application(QStringLiteral("Velmora"))) m_window = app;
            QTest::qWait(100);
        } while (timer.elapsed() < timeoutMs);
        return std::nullopt;
    }
    // What the window shows, for failure messages.
    QByteArray shows()
    {
        return (QStringLiteral("the window shows:\n") +
                (m_window ? m_a11y.dump(*m_window) : QStringLiteral("(no application on the accessibility bus)")))
            .toUtf8();
    }
    // Says what the window shows instead, when an expected object is missing.
    QByteArray missing(const QString &name) { return QStringLiteral("no \"%1\" in ").arg(name).toUtf8() + shows(); }
    // Presses the home switch, labelled `label`, and waits for the tunnel to reach `expected`.
    void flipSwitch(const QString &label, app::WidgetVPNState::Phase expected)
    {
        const auto node = waitFor(label);
        QVERIFY2(node, missing(label));
        QVERIFY(m_a11y.press(*node));
        QTRY_VERIFY2_WITH_TIMEOUT(phase() == expected, QByteArray("the tunnel did not follow the switch; ") + shows(),
                                  20'000);
    }
    // The button named `name` that follows the object named `owner` among the objects on screen:
    // the close button of one card or sheet where the home screen shows several.
    std::optional<atspi::Node> buttonAfter(const QString &owner, const QString &ownerRole, const QString &name)
    {
        if (!m_window) return std::nullopt;
        bool seen = false;
        const QList<atspi::Node> nodes = m_a11y.findAll(*m_window, [&](const atspi::Node &n) {
            const QString shown = m_a11y.name(n);
            if (shown != owner && shown != name) return false;
            if (!m_a11y.isShowing(n)) return false;
            if (!seen) {
                seen = shown == owner && (ownerRole.isEmpty() || m_a11y.roleName(n) == ownerRole);
                return false;
            }
            return shown == name && m_a11y.roleName(n) == QLatin1String("push button");
        });
        return nodes.isEmpty() ? std::nullopt : std::optional<atspi::Node>(nodes.constFirst());
    }
    // What is wrong with the tree while a sheet or a dialog is up: an object on it that is not
    // shown (hidden; one scrolled out of its view is shown), a tab of the tab bar (the screen
    // under it) offered, the focus on nothing that is shown and named. Empty when nothing is.
    QStringList faultsUnderLayer()
    {
        QStringList faults;
        bool focus = false;
        for (const atspi::Node &frame : m_window ? m_a11y.children(*m_window) : QList<atspi::Node>()) {
            if (!m_a11y.isShowing(frame)) continue;
            m_a11y.findAll(frame, [&](const atspi::Node &n) {
                const QString role = m_a11y.roleName(n);
                const QString name = m_a11y.name(n);
                const bool shown = m_a11y.isShown(n);
                if (!shown) faults << QStringLiteral("on the tree but not shown: %1 '%2'").arg(role, name);
                if (shown && role == QLatin1String("page tab"))
                    faults << QStringLiteral("the tab bar under the layer is offered: ") + name;
                if (m_a11y.isFocused(n)) {
                    focus = true;
                    if (!shown || name.isEmpty()) faults << QStringLiteral("the focus is on %1 '%2'").arg(role, name);
                }
                return false;
            });
        }
        if (!focus) faults << QStringLiteral("the focus is on nothing on the tree");
        return faults;
    }
    // Waits until the layer up is all the tree offers (see faultsUnderLayer).
    void checkLayer(const QString &what)
    {
        QStringList faults;
        const bool clean = QTest::qWaitFor([&] { return (faults = faultsUnderLayer()).isEmpty(); }, 10'000);
        QVERIFY2(clean, qPrintable(what + QStringLiteral(":\n") + faults.join(u'\n')));
    }
    // The objects under the window that the bus says have the keyboard focus. A screen reader that
    // asks what has the focus reads out the first it finds: there must be one, the focused control.
    QList<atspi::Node> focusedNodes()
    {
        return m_window ? m_a11y.findAll(*m_window, [this](const atspi::Node &n) { return m_a11y.isFocused(n); })
                        : QList<atspi::Node>{};
    }
    QString described(const QList<atspi::Node> &nodes)
    {
        QStringList out;
        for (const atspi::Node &n : nodes)
            out << QStringLiteral("%1 '%2'").arg(m_a11y.roleName(n), m_a11y.name(n));
        return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(", "));
    }
    // Presses Tab, as a keyboard user does, until the focus comes back to its first stop: what the
    // bus says has the focus at each stop. A Tab that leaves the focus where it was (or on the last
    // stop as well) ends the list with a stop of no object.
    QList<QList<atspi::Node>> tabStopsOnBus()
    {
        constexpr quint32 kTab = 0xff09;
        QList<QList<atspi::Node>> stops;
        QList<atspi::Node> now = focusedNodes();
        for (int i = 0; i < 40; ++i) {
            if (!m_a11y.pressKey(kTab)) return stops << QList<atspi::Node>{};
            const QList<atspi::Node> before = now;
            // The bus hears of the new focus and of the old one's loss one after the other: a
            // stop is where something has the focus and nothing of the last stop still has it.
            const auto movedOn = [&] {
                now = focusedNodes();
                return !now.isEmpty() &&
                       std::none_of(now.cbegin(), now.cend(), [&](const atspi::Node &n) { return before.contains(n); });
            };
            if (!QTest::qWaitFor(movedOn, 10'000)) return stops << QList<atspi::Node>{};
            if (!stops.isEmpty() && now == stops.constFirst()) break;
            stops << now;
        }
        return stops;
    }
    // The Tab stops at which the bus has other than one named object focused.
    QStringList faultsOfStops(const QList<QList<atspi::Node>> &stops)
    {
        QStringList faults;
        for (const QList<atspi::Node> &stop : stops)
            if (stop.size() != 1 || m_a11y.name(stop.constFirst()).trimmed().isEmpty())
                faults << QStringLiteral("a Tab stop where the focus is on ") + described(stop);
        return faults;
    }
    // Chooses a tab of the tab bar.
    bool chooseTab(const QString &label)
    {
        const auto tab = waitFor(label, QStringLiteral("page tab"));
        return tab && m_a11y.press(*tab);
    }

    // The dialog titled `title`, asked, is answered "Отмена" by a pointer click, as a user's hand
    // does: it goes, and the focus goes back with one event, for a named object (none for the
    // clicked button, gone with the dialog by the time a reader asks about it).
    void cancelByClick(const QString &title)
    {
        const auto asked = waitFor(title, QStringLiteral("heading"), 10'000, true);
        QVERIFY2(asked, missing(title));
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isFocused(*asked), 10'000);
        const auto cancel = waitFor(QStringLiteral("Отмена"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(cancel, missing("Отмена"));
        QTest::qWait(500);
        atspi::StateChanges answered(&m_a11y);
        QVERIFY(m_a11y.listen(answered));
        QVERIFY(m_a11y.click(m_a11y.extents(*cancel).center()));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*asked), shows(), 10'000);
        QTest::qWait(1000);
        QStringList focusEvents;
        for (const atspi::StateChanges::Change &c : std::as_const(answered.changes))
            if (c.state == QLatin1String("focused") && c.on) focusEvents << QStringLiteral("'%1'").arg(c.name);
        QVERIFY2(focusEvents.size() == 1 && focusEvents.constFirst() != QLatin1String("''"),
                 qPrintable(QStringLiteral("after \"%1\": ").arg(title) + focusEvents.join(u',')));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X display (run under xvfb-run)");
        // As a desktop session tells its bus at login: the services it starts know the display
        // (the accessibility bus's device controller types into it).
        using Environment = QMap<QString, QString>;
        qDBusRegisterMetaType<Environment>();
        QDBusMessage display = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        Environment environment;
        for (const char *name : {"DISPLAY", "XAUTHORITY"})
            if (qEnvironmentVariableIsSet(name))
                environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        display.setArguments({QVariant::fromValue(environment)});
        const QDBusMessage updated = QDBusConnection::sessionBus().call(display);
        QVERIFY2(updated.type() == QDBusMessage::ReplyMessage, qPrintable(updated.errorMessage()));
        startTheService();
        if (QTest::currentTestFailed()) return;

        QVERIFY(m_desktop.isValid());
        QFile opener(m_desktop.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened.txt\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        m_appEnv.insert(QStringLiteral("PATH"), m_desktop.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    }

    void cleanupTestCase()
    {
        stopApp(m_app);
        m_x.stop();
    }

    void userPath()
    {
        QProcess app;
        startApp(app, false, m_appEnv);
        QVERIFY(app.waitForStarted());
        const auto cleanup = killedAtTheEnd(app);

        // It starts with its window and publishes the tunnel's state; the key is there.
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), kWindowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state() && state()->canToggle, 15'000);
        QCOMPARE(state()->phase, app::WidgetVPNState::Phase::Disconnected);

        // The widget's switch turns the tunnel on; the state file follows. A command the client
        // reads more than 3 s after the widget wrote it is stale and dropped, as it is meant to be;
        // on a machine loaded that much the tap is lost, and the user taps again.
        int rc = -1;
        for (int tap = 0; tap < 2; ++tap) {
            run(kBin + QStringLiteral("/velmora-widget"), {QStringLiteral("toggle")}, &rc);
            QCOMPARE(rc, 0);
            const bool acted =
                QTest::qWaitFor([this] { return state()->phase != app::WidgetVPNState::Phase::Disconnected; }, 15'000);
            if (acted) break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(state()->phase, app::WidgetVPNState::Phase::Connected, 20'000);
        QCOMPARE(state()->tunnelAddress, std::optional<QString>(QStringLiteral("10.8.0.2")));

        // Closing the window keeps the application.
        QCOMPARE(m_x.ask(QStringLiteral("close")), QStringLiteral("closed"));
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("hidden"), kWindowWaitMs);
        QTest::qWait(200);
        QCOMPARE(app.state(), QProcess::Running);

        // A second launch hands over and ends; the window comes back. It does so before it makes
        // an application object, so it needs no display platform.
        QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
        noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        run(kBin + QStringLiteral("/velmora"), {}, &rc, 10'000, noDisplay);
        QCOMPARE(rc, 0);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), kWindowWaitMs);
        QCOMPARE(app.state(), QProcess::Running);

        // A link reaches the running application: the widget's disconnect link with its token.
        const QString token = *app::WidgetBridge().token();
        run(kBin + QStringLiteral("/velmora"), {QStringLiteral("velmora://widget/disconnect?token=") + token}, &rc,
            10'000, noDisplay);
        QCOMPARE(rc, 0);
        QTRY_COMPARE_WITH_TIMEOUT(state()->phase, app::WidgetVPNState::Phase::Disconnected, 20'000);

        // Quitting leaves a last state that says so.
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(state()->appRunning, std::optional<bool>(false));
    }

    // The window carries the application's icon for the window manager, and the desktop entry's
    // Quit action ("velmora --quit") ends the running application as its tray's "Выйти" does;
    // with nothing running the action starts nothing.
    void iconAndQuitAction()
    {
        QProcess app;
        startApp(app, false, m_appEnv);
        QVERIFY(app.waitForStarted());
        const auto cleanup = killedAtTheEnd(app);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), kWindowWaitMs);
        const QStringList iconSizes = m_x.ask(QStringLiteral("icon")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &size : {QStringLiteral("16x16"), QStringLiteral("32x32"), QStringLiteral("48x48")})
            QVERIFY2(iconSizes.contains(size), qPrintable(QStringLiteral("window icon sizes: ") + iconSizes.join(' ')));

        int rc = -1;
        run(kBin + QStringLiteral("/velmora"), {QStringLiteral("--quit")}, &rc);
        QCOMPARE(rc, 0);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(state()->appRunning, std::optional<bool>(false));

        run(kBin + QStringLiteral("/velmora"), {QStringLiteral("--quit")}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(windowState(), QStringLiteral("none"));
    }

    void signalEndsAsQuitDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("interrupt") << SIGINT;
        QTest::newRow("hang-up") << SIGHUP;
    }

    // An interrupt or a hang-up (the terminal closed, the session ended) ends the application the
    // way its "Выйти" item does: a normal end, and a last state that says so.
    void signalEndsAsQuitDoes()
    {
        QFETCH(int, signal);
        QProcess app;
        startApp(app, false, m_appEnv);
        QVERIFY(app.waitForStarted());
        const auto cleanup = killedAtTheEnd(app);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), kWindowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state() && state()->appRunning == std::optional<bool>(true), kWindowWaitMs);
        ::kill(pid_t(app.processId()), signal);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(state()->appRunning, std::optional<bool>(false));
    }

    // Started under a file-size limit (`ulimit -f`) that every write of a file passes, the
    // application writes nothing and goes on: its writes fail as on a full disk, rather than the
    // limit's signal ending it at the first. It ends normally when asked.
    void runsUnderAFileSizeLimit()
    {
        QProcess app;
        app.setChildProcessModifier([] {
            // As a shell with the limit starts it: the signal's default action (ending the process).
            ::signal(SIGXFSZ, SIG_DFL);
            const struct rlimit limit {
                0, 0
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        startApp(app, false, m_appEnv);
        QVERIFY(app.waitForStarted());
        const auto cleanup = killedAtTheEnd(app);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), kWindowWaitMs);
        // Its first writes (the widget's state, the settings) are made and refused by now.
        QTest::qWait(2000);
        QCOMPARE(app.state(), QProcess::Running);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    }

    // The window's steps share one running application that exposes its items. The service
    // answers as for a user whose home switch is free (the fixture's answer holds it).
    void windowOnTheAccessibilityBus()
    {
        QFile fixture(VELMORA_FIXTURE_PATH("/service-standin/main_active.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QJsonObject answer = QJsonDocument::fromJson(fixture.readAll()).object();
        QJsonObject main = answer.value(QLatin1String("main")).toObject();
        main.insert(QStringLiteral("ccept"), false);
        answer.insert(QStringLiteral("main"), main);
        // The service's alert on the home screen, which opens the diagnostic log.
        answer.insert(QStringLiteral("info"), QJsonObject{{"id", "e2e-logs"},
                                                          {"type", "alert"},
                                                          {"title", m_alertTitle},
                                                          {"message", "Отправьте журнал в поддержку"},
                                                          {"function", "screen"},
                                                          {"screen", "logs"}});
        const QString apiPath = m_service.command({{"cmd", "api_path"}}).value(QLatin1String("api_path")).toString();
        m_service.script(apiPath + QStringLiteral("main"), 200,
                         QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))
                             .replace(QStringLiteral("{origin}"), m_service.origin()),
                         -1);
        // The version check offers an update installed in the application, downloaded from the
        // service; the package itself is not one the deployment's key signed.
        const QJsonObject offer{{"update", QJsonObject{{"update_mode", "normal"},
                                                       {"in_app_update", true},
                                                       {"msi_url", m_service.origin() + m_updatePath}}}};
        m_service.script(apiPath + QStringLiteral("check_app_version"), 200,
                         QString::fromUtf8(QJsonDocument(offer).toJson(QJsonDocument::Compact)), -1);
        m_service.script(m_updatePath, 200, QString(4096, QLatin1Char('x')), -1);

        startApp(m_app, true, m_appEnv);
        QVERIFY(m_app.waitForStarted());
        QVERIFY2(m_a11y.connect(), "no accessibility bus in the session");
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), kWindowWaitMs);
        QVERIFY2(waitFor(QStringLiteral("Главная"), QStringLiteral("page tab"), 15'000), missing("Главная"));
    }

    // Home: the service's configuration is on the card, and the switch connects and disconnects.
    void homeSwitch()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(waitFor(QStringLiteral("Подписка активна")), missing("Подписка активна"));
        flipSwitch(QStringLiteral("Включить VPN"), app::WidgetVPNState::Phase::Connected);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(waitFor(QStringLiteral("Подключено")), missing("Подключено"));

        flipSwitch(QStringLiteral("Выключить VPN"), app::WidgetVPNState::Phase::Disconnected);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(waitFor(QStringLiteral("Включить VPN")), missing("Включить VPN"));
    }

    // Home: pressing the service's alert opens the sheet it names, the diagnostic log, and the
    // sheet's close button closes it.
    void homeAlertOpensTheLog()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        const auto alert = waitFor(m_alertTitle, QStringLiteral("push button"), 10'000, true);
        QVERIFY2(alert, missing(m_alertTitle));
        QVERIFY(m_a11y.press(*alert));
        const QString heading = QStringLiteral("heading");
        const auto title = waitFor(QStringLiteral("Логи"), heading, 10'000, true);
        QVERIFY2(title, missing("Логи"));
        checkLayer(QStringLiteral("the log viewer over the home screen"));
        if (QTest::currentTestFailed()) return;
        const auto log = waitFor(QStringLiteral("Логи"), QStringLiteral("text"), 15'000, true);
        QVERIFY2(log, missing("the log's text"));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.text(*log).isEmpty(), shows(), 10'000);

        const auto close = buttonAfter(QStringLiteral("Логи"), heading, QStringLiteral("Закрыть"));
        QVERIFY2(close, missing("the sheet's Закрыть"));
        QVERIFY(m_a11y.press(*close));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*log), shows(), 15'000);
        QVERIFY(m_a11y.isShowing(*alert));
        // The screen under it is back.
        QVERIFY2(waitFor(QStringLiteral("Главная"), QStringLiteral("page tab"), 10'000, true), missing("Главная"));
    }

    // Modes: choosing a mode in the window changes what the running tunnel routes.
    void modesTab()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        flipSwitch(QStringLiteral("Включить VPN"), app::WidgetVPNState::Phase::Connected);
        if (QTest::currentTestFailed()) return;

        QVERIFY2(chooseTab(QStringLiteral("Режим")), missing("Режимы"));
        const auto full = waitFor(QStringLiteral("Обычный VPN"), QStringLiteral("radio button"));
        QVERIFY2(full, missing("Обычный VPN"));
        QVERIFY(m_a11y.press(*full));
        const auto confirm = waitFor(QStringLiteral("Всё равно переключить"));
        QVERIFY2(confirm, missing("Всё равно переключить"));
        checkLayer(QStringLiteral("the Full mode's confirmation"));
        if (QTest::currentTestFailed()) return;
        QVERIFY(m_a11y.press(*confirm));
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isChecked(*full), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(tunnelMode(), QStringLiteral("2"), 10'000);

        const auto smart = waitFor(QStringLiteral("Умный режим"), QStringLiteral("radio button"));
        QVERIFY2(smart, missing("Умный режим"));
        QVERIFY(m_a11y.press(*smart));
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isChecked(*smart), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(tunnelMode(), QStringLiteral("0"), 10'000);
        QVERIFY(!m_a11y.isChecked(*full));
    }

    // Support: a message typed in the chat reaches the service, and its reply appears.
    void supportChat()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(QStringLiteral("Поддержка")), missing("Поддержка"));
        const auto start = waitFor(QStringLiteral("Начать чат"));
        QVERIFY2(start, missing("Начать чат"));
        QVERIFY(m_a11y.press(*start));

        const auto field = waitFor(QStringLiteral("Сообщение..."), QStringLiteral("text"));
        QVERIFY2(field, missing("Сообщение..."));
        const auto send = waitFor(QStringLiteral("Отправить"), QStringLiteral("push button"));
        QVERIFY2(send, missing("Отправить"));
        // With nothing typed there is nothing to send: the button, drawn greyed, reads as disabled.
        QVERIFY2(!m_a11y.isEnabled(*send), "\"Отправить\" reads as available with an empty composer");
        const QString message = QStringLiteral("Как отменить подписку?");
        QVERIFY(m_a11y.setText(*field, message));
        QTRY_COMPARE_WITH_TIMEOUT(m_a11y.text(*field), message, 15'000);
        // Sending waits while the greeting is being typed.
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isEnabled(*send), 10'000);
        // What a screen reader hears from here on.
        atspi::StateChanges heard(&m_a11y);
        QVERIFY(m_a11y.listen(heard));
        QVERIFY(m_a11y.listenToNames(heard));
        QVERIFY(m_a11y.press(*send));

        // The service has the message, signed and from this installation; its reply is shown.
        const auto sent = [this] {
            return m_service.command({{"cmd", "requests"}, {"endpoint", "support"}})
                .value(QLatin1String("requests"))
                .toArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(sent().size(), 1, 15'000);
        const QJsonObject request = sent().at(0).toObject();
        QVERIFY(request.value(QLatin1String("signature_valid")).toBool());
        QVERIFY(!request.value(QLatin1String("vendor_id")).toString().isEmpty());
        const QJsonObject body =
            QJsonDocument::fromJson(request.value(QLatin1String("body")).toString().toUtf8()).object();
        QCOMPARE(body.value(QLatin1String("message_text")).toString(), message);
        // Each message is read with who wrote it.
        const QString reply = QStringLiteral("Поддержка: Управление подпиской и отмена автопродления — на странице "
                                             "подписки. Нажмите кнопку ниже.");
        QVERIFY2(waitFor(reply, {}, 15'000), missing("the operator's reply"));
        // The reply, an alert, shows itself once: a screen reader says an alert each time it
        // hears it shown. (Heard within a second; a second report came 50 to 100 ms after the first.)
        QTRY_VERIFY_WITH_TIMEOUT(heard.count(reply, QStringLiteral("showing"), true) >= 1, 10'000);
        QTest::qWait(1000);
        QStringList shown;
        for (const atspi::StateChanges::Change &c : heard.changes)
            if (c.name == reply && c.state == QLatin1String("showing")) shown << c.node.path + (c.on ? " on" : " off");
        QVERIFY2(heard.count(reply, QStringLiteral("showing"), true) == 1, qPrintable(shown.join(", ")));
        // It reads as an alert, and its name is told once: a reader that reads an alert again on
        // each change of its name says it once.
        const auto replyNode = m_a11y.find(*m_window, reply);
        QVERIFY2(replyNode, missing("the operator's reply"));
        QCOMPARE(m_a11y.roleName(*replyNode), QStringLiteral("alert message"));
        QStringList told;
        for (const atspi::StateChanges::Change &c : heard.changes)
            if (c.name == reply && (c.state == QLatin1String("showing") || c.state == QLatin1String("name")))
                told << c.state;
        QVERIFY2(heard.count(reply, QStringLiteral("name"), true) == 1, qPrintable(told.join(", ")));
        QVERIFY2(waitFor(QStringLiteral("Вы: ") + message, QStringLiteral("list item")), missing(message));

        // One more message and its reply leave the rows before them as they are: a reader reviewing
        // the history holds the same objects afterwards (one of each, named as before), and all it
        // hears meanwhile is of the new rows; the new reply is announced once, as an alert.
        const QString card = QStringLiteral("Управление подпиской");
        QList<QPair<atspi::Node, QString>> earlier;
        m_a11y.findAll(*m_window, [&](const atspi::Node &n) {
            const QString name = m_a11y.name(n);
            if (name.startsWith(QStringLiteral("Вы: ")) || name.startsWith(QStringLiteral("Поддержка: ")) ||
                name == card)
                earlier.append({n, name});
            return false;
        });
        QVERIFY2(earlier.size() >= 4, qPrintable(shows())); // the greeting, the message, its reply and card
        atspi::StateChanges later(&m_a11y);
        QVERIFY(m_a11y.listen(later));
        QVERIFY(m_a11y.listenToNames(later));
        const QString second = QStringLiteral("Спасибо, понятно");
        QVERIFY(m_a11y.setText(*field, second));
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isEnabled(*send), 10'000);
        QVERIFY(m_a11y.press(*send));
        const QString secondReply = QStringLiteral("Поддержка: Здравствуйте! Чем помочь?");
        QVERIFY2(waitFor(secondReply, {}, 15'000), missing("the second reply"));
        QTRY_VERIFY_WITH_TIMEOUT(later.count(secondReply, QStringLiteral("showing"), true) >= 1, 10'000);
        QTest::qWait(1000);
        QCOMPARE(later.count(secondReply, QStringLiteral("showing"), true), 1);
        const auto secondNode = m_a11y.find(*m_window, secondReply);
        QVERIFY2(secondNode, missing("the second reply"));
        QCOMPARE(m_a11y.roleName(*secondNode), QStringLiteral("alert message"));
        QStringList faults;
        for (const auto &[node, name] : std::as_const(earlier)) {
            const QList<atspi::Node> now =
                m_a11y.findAll(*m_window, [&](const atspi::Node &n) { return m_a11y.name(n) == name; });
            if (now != QList<atspi::Node>{node})
                faults << QStringLiteral("'%1': %2 object(s), the one held %3")
                              .arg(name)
                              .arg(now.size())
                              .arg(m_a11y.name(node) == name ? QStringLiteral("kept") : QStringLiteral("gone"));
        }
        for (const atspi::StateChanges::Change &c : std::as_const(later.changes))
            if (std::any_of(earlier.cbegin(), earlier.cend(),
                            [&](const auto &e) { return e.first == c.node || e.second == c.name; }))
                faults << QStringLiteral("heard of an earlier row: %1 %2 '%3'")
                              .arg(c.state, c.on ? QStringLiteral("on") : QStringLiteral("off"), c.name);
        // (A few of them: the test's message is cut at a length, which may split a letter.)
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, the first: ").arg(faults.size()) +
                                              faults.mid(0, 3).join(u'\n')));

        // The chat is pushed over the tab, which hides the tab bar: its back button leads out.
        QVERIFY2(!m_a11y.find(*m_window, QStringLiteral("Настройки"), QStringLiteral("page tab")),
                 "the hidden tab bar is on the tree");
        const auto back = waitFor(QStringLiteral("Назад"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(back, missing("Назад"));
        QVERIFY(m_a11y.press(*back));
        QVERIFY2(waitFor(QStringLiteral("Настройки"), QStringLiteral("page tab"), 10'000, true), missing("Настройки"));
    }

    // Settings: the test's desktop shows no tray, so the screen holds the tray menu's "Запускать
    // при входе в систему", which writes the autostart entry and removes it. A tray host that
    // comes takes the switch away (the tray's menu has it then, its icon registered with the
    // tray); one that goes brings it back.
    void launchAtLoginInSettings()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        const QString title = QStringLiteral("Запускать при входе в систему");
        QVERIFY2(chooseTab(QStringLiteral("Настройки")), missing("Настройки"));
        const auto row = waitFor(title, QStringLiteral("check box"), 10'000, true);
        QVERIFY2(row, missing(title));
        const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/autostart/velmora.desktop");
        QVERIFY(!QFile::exists(entry));
        QVERIFY(m_a11y.press(*row));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 10'000);
        QVERIFY(m_a11y.press(*row));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(entry), 10'000);

        const auto offered = [&] { return waitFor(title, QStringLiteral("check box"), 0, true).has_value(); };
        {
            StandInTrayWatcher tray(true);
            QVERIFY(tray.registered);
            QTRY_VERIFY2_WITH_TIMEOUT(!offered(), "a tray came, and the switch stays", 10'000);
            // The icon reaches the tray that came, though there was none at the start: without
            // it the switch would be gone with nothing in its place.
            QTRY_VERIFY2_WITH_TIMEOUT(!tray.items().isEmpty(), "a tray came, and no icon was registered with it",
                                      10'000);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(offered(), missing(title), 10'000);
    }

    // Settings: deleting the VPN key, cancelled by a click, keeps it; confirmed, it ends the
    // connection and removes the profile; the home switch then fetches a new key from the
    // service and connects with it.
    void settingsDeletesTheKey()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(QStringLiteral("Настройки")), missing("Настройки"));
        const auto row = waitFor(QStringLiteral("Удалить VPN ключ"), QStringLiteral("push button"));
        QVERIFY2(row, missing("Удалить VPN ключ"));
        QVERIFY(m_a11y.isEnabled(*row));
        // Asked once and cancelled by a click; asked again and confirmed.
        QVERIFY(m_a11y.press(*row));
        cancelByClick(QStringLiteral("Удалить VPN ключ?"));
        if (QTest::currentTestFailed()) return;
        QCOMPARE(storedProfiles(), 1);
        atspi::StateChanges heard;
        QVERIFY(m_a11y.listen(heard));
        QVERIFY(m_a11y.press(*row));
        const auto confirm = waitFor(QStringLiteral("Удалить"), QStringLiteral("push button"));
        QVERIFY2(confirm, missing("Удалить"));
        checkLayer(QStringLiteral("the key's deletion asked"));
        if (QTest::currentTestFailed()) return;
        QVERIFY(m_a11y.press(*confirm));
        QVERIFY2(waitFor(QStringLiteral("VPN ключ удалён"), {}, 20'000), missing("VPN ключ удалён"));
        QCOMPARE(phase(), app::WidgetVPNState::Phase::Disconnected);
        QCOMPARE(storedProfiles(), 0);
        // With no key left the row can do nothing, and a screen reader is told it is disabled: the
        // row's state says so, and the change is announced to one that keeps its own copy.
        QTRY_VERIFY_WITH_TIMEOUT(!m_a11y.isEnabled(*row), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(heard.heard(*row, QStringLiteral("enabled"), false), 5'000);

        const QString getkey = QStringLiteral("getkey");
        const int keysBefore =
            m_service.command({{"cmd", "requests"}, {"endpoint", getkey}}).value("requests").toArray().size();
        QVERIFY2(chooseTab(QStringLiteral("Главная")), missing("Главная"));
        flipSwitch(QStringLiteral("Включить VPN"), app::WidgetVPNState::Phase::Connected);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(m_service.command({{"cmd", "requests"}, {"endpoint", getkey}}).value("requests").toArray().size(),
                 keysBefore + 1);
        QCOMPARE(storedProfiles(), 1);
    }

    // Settings: the About sheet is all the tree offers while it is up, with the focus on it; it
    // goes with its close button and gives the tab back.
    void aboutSheet()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(QStringLiteral("Настройки")), missing("Настройки"));
        // Below the fold: on the tree, off the window.
        const auto row = waitFor(QStringLiteral("О приложении"), QStringLiteral("push button"));
        QVERIFY2(row, missing("О приложении"));
        QVERIFY(m_a11y.press(*row));
        QTRY_VERIFY2_WITH_TIMEOUT(m_a11y.findContaining(*m_window, QStringLiteral("Версия ")), shows(), 10'000);
        checkLayer(QStringLiteral("the About sheet"));
        if (QTest::currentTestFailed()) return;
        const auto close = waitFor(QStringLiteral("Закрыть"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(close, missing("Закрыть"));
        QVERIFY(m_a11y.press(*close));
        QVERIFY2(waitFor(QStringLiteral("Настройки"), QStringLiteral("page tab"), 10'000, true), missing("Настройки"));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.findContaining(*m_window, QStringLiteral("Версия ")), shows(), 10'000);
    }

    // Support: the chat is pushed over the support centre. It is all the bus offers while it
    // shows (nothing of the centre is showing or reached by Tab, each Tab stop is one named object
    // with the focus); Escape leaves it, and the focus is back on "Начать чат".
    void chatCoversTheSupportCentre()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(QStringLiteral("Поддержка")), missing("Поддержка"));
        const auto start = waitFor(QStringLiteral("Начать чат"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(start, missing("Начать чат"));
        QVERIFY(m_a11y.press(*start));
        QVERIFY2(waitFor(QStringLiteral("Сообщение..."), QStringLiteral("text"), 10'000, true),
                 missing("Сообщение..."));
        checkLayer(QStringLiteral("the chat"));
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*start), "the support centre under the chat is showing", 10'000);
        const QList<QList<atspi::Node>> stops = tabStopsOnBus();
        QStringList faults = faultsOfStops(stops);
        for (const QList<atspi::Node> &stop : stops)
            if (stop.contains(*start)) faults << QStringLiteral("Tab reaches the hidden ") + described(stop);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        constexpr quint32 kEscape = 0xff1b;
        QVERIFY(m_a11y.pressKey(kEscape));
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_a11y.isShowing(*start) && m_a11y.isFocused(*start),
            qPrintable(QStringLiteral("back on the support centre the focus is on ") + described(focusedNodes())),
            10'000);
        QCOMPARE(focusedNodes().size(), 1);
    }

    // Settings: the support log shows today's lines, as support receives them in the export
    // file, and "Поделиться" hands that file to the desktop. By keyboard, the bus has one named
    // object focused at each Tab stop, the log text and the find field among them.
    void supportLogViewer()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(QStringLiteral("Настройки")), missing("Настройки"));
        const auto row = waitFor(QStringLiteral("Логи для поддержки"), QStringLiteral("push button"));
        QVERIFY2(row, missing("Логи для поддержки"));
        QVERIFY(m_a11y.press(*row));

        const auto log = waitFor(QStringLiteral("Логи"), QStringLiteral("text"));
        QVERIFY2(log, missing("Логи"));
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isShowing(*log), 15'000);
        // The text as plain lines (a text area gives its line ends as paragraph separators).
        const auto shownText = [this, &log] {
            return m_a11y.text(*log)
                .replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
                .replace(QChar::LineSeparator, QLatin1Char('\n'));
        };
        // Today's lines: the steps before logged the tunnel's connections.
        const auto today = [&shownText] {
            const QStringList lines = shownText().split(QLatin1Char('\n'));
            return std::count_if(lines.begin(), lines.end(), [](const QString &line) {
                return line.startsWith(QDate::currentDate().toString(Qt::ISODate) + QLatin1Char(' '));
            });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(today() > 0, qPrintable(shownText().left(2000)), 10'000);
        const QString shown = shownText();
        QVERIFY2(shown.startsWith(QLatin1String("ID: ")), qPrintable(shown.left(200)));

        QFile exported(platform::paths::runtime() + QStringLiteral("/velmora_support_log.txt"));
        QVERIFY2(exported.open(QIODevice::ReadOnly), qPrintable(exported.fileName()));
        QCOMPARE(QString::fromUtf8(exported.readAll()).trimmed(), shown.trimmed());
        QCOMPARE(exported.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());

        const auto share = waitFor(QStringLiteral("Поделиться"), QStringLiteral("push button"));
        QVERIFY2(share, missing("Поделиться"));
        QTRY_VERIFY_WITH_TIMEOUT(m_a11y.isEnabled(*share), 15'000);
        QVERIFY(m_a11y.press(*share));
        QTRY_COMPARE_WITH_TIMEOUT(opened(), QStringList{QUrl::fromLocalFile(exported.fileName()).toString()}, 10'000);

        // The log text itself takes the focus, named; no unnamed object around it does.
        QVERIFY(m_a11y.isFocusable(*log));
        const QList<atspi::Node> unnamedAround = m_a11y.findAll(*m_window, [&](const atspi::Node &n) {
            return m_a11y.isShowing(n) && m_a11y.isFocusable(n) && m_a11y.name(n).trimmed().isEmpty() && !(n == *log) &&
                   m_a11y.find(n, QStringLiteral("Логи"), QStringLiteral("text"));
        });
        QVERIFY2(unnamedAround.isEmpty(),
                 qPrintable(QStringLiteral("a focusable %1 without a name around the log; ")
                                .arg(unnamedAround.isEmpty() ? QString() : m_a11y.roleName(unnamedAround.first())) +
                            shows()));

        // By keyboard, each Tab stop of the sheet is one named object with the focus. From the
        // title they go in reading order: the log text last, then round to the search button at
        // the title's left.
        QList<QList<atspi::Node>> stops = tabStopsOnBus();
        QVERIFY2(faultsOfStops(stops).isEmpty(), qPrintable(faultsOfStops(stops).join(u'\n')));
        QVERIFY2(stops.size() >= 2 && stops[stops.size() - 2] == QList<atspi::Node>{*log},
                 qPrintable(QStringLiteral("the last Tab stop but one is ") +
                            described(stops.size() < 2 ? QList<atspi::Node>{} : stops[stops.size() - 2])));
        QVERIFY2(stops.constLast().size() == 1 &&
                     m_a11y.name(stops.constLast().constFirst()) == QStringLiteral("Найти"),
                 qPrintable(QStringLiteral("the last Tab stop is ") + described(stops.constLast())));

        // The find bar: its field searches as its text changes and says where the current
        // occurrence is; its buttons step and close it.
        const auto find = waitFor(QStringLiteral("Найти"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(find, missing("Найти"));
        QVERIFY(m_a11y.press(*find));
        const auto field = waitFor(QStringLiteral("Найти в логах"), {}, 10'000, true);
        QVERIFY2(field, missing("Найти в логах"));
        QVERIFY(m_a11y.isFocusable(*field));
        QVERIFY(m_a11y.setText(*field, QStringLiteral(":"))); // in the header's lines and every time of day
        const auto where = [this] {
            const QList<atspi::Node> labels =
                m_window
                    ? m_a11y.findAll(*m_window,
                                     [this](const atspi::Node &n) {
                                         return m_a11y.isShowing(n) && m_a11y.name(n).contains(QStringLiteral(" из "));
                                     })
                    : QList<atspi::Node>{};
            return labels.isEmpty() ? QString() : m_a11y.name(labels.constFirst());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(where().startsWith(QStringLiteral("1 из ")), shows(), 10'000);
        const auto nextMatch =
            waitFor(QStringLiteral("Следующее совпадение"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(nextMatch, missing("Следующее совпадение"));
        QVERIFY(m_a11y.press(*nextMatch));
        QTRY_VERIFY2_WITH_TIMEOUT(where().startsWith(QStringLiteral("2 из ")), shows(), 10'000);
        stops = tabStopsOnBus();
        QVERIFY2(faultsOfStops(stops).isEmpty(), qPrintable(faultsOfStops(stops).join(u'\n')));
        QVERIFY(stops.contains(QList<atspi::Node>{*field}) && stops.contains(QList<atspi::Node>{*log}));
        const auto closeFind = waitFor(QStringLiteral("Закрыть поиск"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(closeFind, missing("Закрыть поиск"));
        QVERIFY(m_a11y.press(*closeFind));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*field), shows(), 10'000);

        // The clearing asked, and answered "Отмена" by a click.
        const auto clear = waitFor(QStringLiteral("Очистить"), QStringLiteral("push button"), 10'000, true);
        QVERIFY2(clear, missing("Очистить"));
        QVERIFY(m_a11y.press(*clear));
        cancelByClick(QStringLiteral("Очистить логи?"));
        if (QTest::currentTestFailed()) return;

        // The sheet's close button: the one on screen (closed sheets keep theirs on the bus).
        const auto close = waitFor(QStringLiteral("Закрыть"), QStringLiteral("push button"), 15'000, true);
        QVERIFY2(close, missing("Закрыть"));
        QVERIFY(m_a11y.press(*close));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*log), shows(), 15'000);

        // Opened again where the export cannot be written (a folder stands where the file goes):
        // the red line is read out as it shows, an alert, and the greyed "Поделиться" and
        // "Показать в папке" say why as their description.
        QVERIFY(exported.remove());
        QVERIFY(QDir().mkpath(exported.fileName() + QStringLiteral("/kept")));
        const auto folderGoes = qScopeGuard([&exported] { QDir(exported.fileName()).removeRecursively(); });
        atspi::StateChanges heard(&m_a11y);
        QVERIFY(m_a11y.listen(heard) && m_a11y.listenToNames(heard));
        const auto again = waitFor(QStringLiteral("Логи для поддержки"), QStringLiteral("push button"));
        QVERIFY2(again, missing("Логи для поддержки"));
        QVERIFY(m_a11y.press(*again));
        const QString problem = QStringLiteral("Не удалось сохранить файл логов: ошибка записи на диск. Поделиться им "
                                               "нельзя, но логи можно скопировать.");
        const auto line = waitFor(problem, {}, 15'000, true);
        QVERIFY2(line, missing(problem));
        QCOMPARE(m_a11y.roleName(*line), QStringLiteral("alert message"));
        QTRY_VERIFY2_WITH_TIMEOUT(heard.count(problem, QStringLiteral("showing"), true) >= 1 ||
                                      heard.count(problem, QStringLiteral("name"), true) >= 1,
                                  qPrintable(QStringLiteral("not announced: ") + problem), 10'000);
        for (const QString &name : {QStringLiteral("Поделиться"), QStringLiteral("Показать в папке")}) {
            const auto button = waitFor(name, QStringLiteral("push button"), 10'000, true);
            QVERIFY2(button, missing(name));
            QVERIFY(!m_a11y.isEnabled(*button));
            QCOMPARE(m_a11y.description(*button), problem);
        }
        const auto closeAgain = waitFor(QStringLiteral("Закрыть"), QStringLiteral("push button"), 15'000, true);
        QVERIFY2(closeAgain, missing("Закрыть"));
        QVERIFY(m_a11y.press(*closeAgain));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*line), shows(), 15'000);
    }

    // The support centre, the chat, the Settings tab and the log viewer scroll with a scroll bar
    // that shows while the view moves and while the mouse is over it. Whether shown or faded,
    // nothing on the bus takes the focus without a name: a screen reader would stop on it and read
    // nothing.
    void scrollBarsHaveNoUnnamedStop_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("contentRole");
        QTest::newRow("support centre") << "Поддержка" << QString() << "Начать чат"
                                        << "push button";
        QTest::newRow("chat") << "Поддержка"
                              << "Начать чат"
                              << "Сообщение..."
                              << "text";
        QTest::newRow("settings") << "Настройки" << QString() << "Настройки"
                                  << "heading";
        QTest::newRow("log viewer") << "Настройки"
                                    << "Логи для поддержки"
                                    << "Логи"
                                    << "text";
    }
    void scrollBarsHaveNoUnnamedStop()
    {
        QFETCH(QString, tab);
        QFETCH(QString, opener);
        QFETCH(QString, content);
        QFETCH(QString, contentRole);
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(tab), missing(tab));
        if (!opener.isEmpty()) {
            const auto open = waitFor(opener, QStringLiteral("push button"));
            QVERIFY2(open, missing(opener));
            QVERIFY(m_a11y.press(*open));
        }
        const auto shown = waitFor(content, contentRole, 15'000, true);
        QVERIFY2(shown, missing(content));
        // Leaves the view as it came, for the steps after.
        const auto leave = qScopeGuard([this, &opener] {
            if (opener.isEmpty()) return;
            constexpr quint32 kEscape = 0xff1b;
            m_a11y.pressKey(kEscape);
            QTest::qWait(1000);
        });
        const QList<atspi::Node> frames = m_a11y.children(*m_window);
        QVERIFY(!frames.isEmpty());
        const QRect window = m_a11y.extents(frames.constFirst());
        QVERIFY2(!window.isEmpty(), shows());

        // Focusable objects on screen without a name, and scroll bars that say they take the focus,
        // seen at any moment of `ms` after `when`; and the names of the bars seen.
        QStringList faults;
        QSet<QString> bars;
        const auto watch = [&](int ms, const QString &when) {
            QElapsedTimer timer;
            timer.start();
            do {
                m_a11y.findAll(*m_window, [&](const atspi::Node &n) {
                    if (!m_a11y.isShowing(n)) return false;
                    const QString role = m_a11y.roleName(n);
                    const bool focusable = m_a11y.isFocusable(n);
                    const bool bar = role == QLatin1String("scroll bar");
                    if (bar) bars << m_a11y.name(n);
                    QString fault;
                    if (focusable && m_a11y.name(n).trimmed().isEmpty())
                        fault = QStringLiteral("a focusable %1 without a name").arg(role);
                    else if (focusable && bar)
                        fault = QStringLiteral("a scroll bar that says it takes the focus, which Tab never gives it");
                    if (fault.isEmpty()) return false;
                    const QRect at = m_a11y.extents(n);
                    fault = QStringLiteral("%1: %2 at %3,%4 %5x%6")
                                .arg(when, fault)
                                .arg(at.x())
                                .arg(at.y())
                                .arg(at.width())
                                .arg(at.height());
                    if (!faults.contains(fault)) faults << fault;
                    return false;
                });
                QTest::qWait(50);
            } while (timer.elapsed() < ms);
        };

        // At rest; then the wheel over the view's middle, down and back up, looked at while the
        // view moves and the bar shows.
        watch(0, QStringLiteral("at rest"));
        const QPoint middle = window.center();
        for (bool up : {false, false, false, true}) {
            QVERIFY(m_a11y.turnWheel(middle, up));
            watch(300, QStringLiteral("after the wheel"));
        }
        // The mouse along the view's right edge, where the bars lie, and on every scroll bar the
        // bus offers.
        QList<QPoint> hover;
        for (int y = window.top() + 80; y < window.bottom() - 80; y += 60)
            hover << QPoint(window.right() - 4, y);
        m_a11y.findAll(*m_window, [&](const atspi::Node &n) {
            if (m_a11y.roleName(n) == QLatin1String("scroll bar") && !m_a11y.extents(n).isEmpty())
                hover << m_a11y.extents(n).center();
            return false;
        });
        for (const QPoint &at : std::as_const(hover)) {
            QVERIFY(m_a11y.moveMouse(at));
            watch(150, QStringLiteral("with the mouse over its edge"));
        }
        QVERIFY(m_a11y.moveMouse(middle));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n') + QLatin1Char('\n') + shows()));
        // The view's bar is on the bus, read by its name.
        QVERIFY2(bars.contains(QStringLiteral("Прокрутка")),
                 qPrintable(QStringList(bars.cbegin(), bars.cend()).join(u',')));
    }

    // The update the service offers shows on the home screen's banner and on the Settings row;
    // pressing the row starts its download from the service. The failure shows on the banner
    // too, and its close button puts it away.
    void updateFromSettings()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        QVERIFY2(chooseTab(QStringLiteral("Главная")), missing("Главная"));
        QVERIFY2(waitFor(QStringLiteral("Обновить"), QStringLiteral("push button"), 15'000, true),
                 missing("the banner's Обновить"));
        QVERIFY2(chooseTab(QStringLiteral("Настройки")), missing("Настройки"));
        const auto row = waitFor(QStringLiteral("Обновление"), QStringLiteral("push button"), 15'000);
        QVERIFY2(row, missing("Обновление"));
        QTRY_COMPARE_WITH_TIMEOUT(m_a11y.description(*row), QStringLiteral("Доступно"), 10'000);
        QCOMPARE(m_service.hits(m_updatePath), 0);
        QVERIFY(m_a11y.press(*row));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.hits(m_updatePath), 1, 10'000);
        // The package is not signed with the deployment's key: nothing is installed.
        QTRY_COMPARE_WITH_TIMEOUT(m_a11y.description(*row), QStringLiteral("Ошибка"), 10'000);

        QVERIFY2(chooseTab(QStringLiteral("Главная")), missing("Главная"));
        const QString failed = QStringLiteral("Не удалось обновить");
        const auto banner = waitFor(failed, {}, 10'000, true);
        QVERIFY2(banner, missing(failed));
        QVERIFY2(waitFor(QStringLiteral("Повторить"), QStringLiteral("push button"), 15'000, true),
                 missing("the banner's Повторить"));
        const auto close = buttonAfter(failed, {}, QStringLiteral("Закрыть"));
        QVERIFY2(close, missing("the banner's Закрыть"));
        QVERIFY(m_a11y.press(*close));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_a11y.isShowing(*banner), shows(), 15'000);
    }

    // A first launch on a fresh installation: the onboarding lies over the window and the tabs
    // wait; paging through it to its end leads to the home screen, and the next launch starts
    // there.
    void firstLaunchShowsOnboarding()
    {
        if (!m_window) QSKIP("the window is not on the accessibility bus");
        stopApp(m_app);
        m_window.reset();
        QTemporaryDir fresh;
        QVERIFY(fresh.isValid());
        QProcessEnvironment env = m_appEnv;
        for (const char *dir : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString path = fresh.filePath(QString::fromLatin1(dir));
            QVERIFY(QDir().mkpath(path));
            env.insert(QString::fromLatin1(dir), path);
        }
        startApp(m_app, true, env);
        QVERIFY(m_app.waitForStarted());

        const QString onboarding = QStringLiteral("Знакомство с Velmora");
        QVERIFY2(waitFor(onboarding, {}, 15'000), missing(onboarding));
        QVERIFY2(!m_a11y.find(*m_window, QStringLiteral("Главная"), QStringLiteral("page tab")),
                 "the tabs are built under the onboarding");
        // By keyboard, Tab reaches its buttons, one named object with the focus at each stop.
        const QList<QList<atspi::Node>> stops = tabStopsOnBus();
        QVERIFY2(faultsOfStops(stops).isEmpty(), qPrintable(faultsOfStops(stops).join(u'\n')));
        QStringList names;
        for (const QList<atspi::Node> &stop : stops)
            names << m_a11y.name(stop.constFirst());
        QVERIFY2(names.contains(QStringLiteral("Пропустить")) && names.contains(QStringLiteral("Далее")),
                 qPrintable(QStringLiteral("Tab reaches ") + names.join(QStringLiteral(", "))));
        for (int page = 0; page < 2; ++page) {
            const auto next = waitFor(QStringLiteral("Далее"), QStringLiteral("push button"));
            QVERIFY2(next, missing("Далее"));
            QVERIFY(m_a11y.press(*next));
        }
        const auto go = waitFor(QStringLiteral("Поехали"), QStringLiteral("push button"));
        QVERIFY2(go, missing("Поехали"));
        QVERIFY(m_a11y.press(*go));
        QVERIFY2(waitFor(QStringLiteral("Главная"), QStringLiteral("page tab"), 10'000), missing("Главная"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_a11y.find(*m_window, onboarding), 15'000);
        // The home screen has the keyboard: one named object has the focus.
        QTRY_VERIFY2_WITH_TIMEOUT(
            focusedNodes().size() == 1 && !m_a11y.name(focusedNodes().constFirst()).isEmpty(),
            qPrintable(QStringLiteral("after the onboarding the focus is on ") + described(focusedNodes())), 10'000);

        stopApp(m_app);
        QCOMPARE(m_app.exitCode(), 0);
        m_window.reset();
        startApp(m_app, true, env);
        QVERIFY(m_app.waitForStarted());
        QVERIFY2(waitFor(QStringLiteral("Главная"), QStringLiteral("page tab"), 15'000), missing("Главная"));
        QVERIFY(!m_a11y.find(*m_window, onboarding));
    }
};

// The display going away under the running application (a headless run's X server ended first by
// Ctrl+C, a session's end): the application ends as its "Выйти" does, its last state saying it no
// longer runs, rather than dying with its state saying it does; whichever of its threads meets the
// broken connection first, drawing or not, every time. Each run is an application under a display
// of its own: once on the home screen of an earlier run, then ten times each a first run with the
// onboarding's animated demo drawing (Qt Quick's render thread at work), and the same while a
// hand drags the window's corner, each new size a frame of its own. A run took up to 40 s on two
// busy cores, and a function's data rows share QtTest's five minutes: the runs are in functions
// of five, each run in a process of its own (tests/app/CMakeLists.txt).
class TestE2EDisplayLoss : public E2EFixture {
    Q_OBJECT
private:
    // One run of the application on a display of the test's own, which then ends.
    void endWithTheDisplay(bool fresh, bool resized)
    {
        QProcess display;
        display.setProcessChannelMode(QProcess::SeparateChannels);
        display.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1024x768x24")});
        QVERIFY2(display.waitForStarted(), "Xvfb did not start");
        const auto displayEnds = qScopeGuard([&display] {
            display.kill();
            display.waitForFinished();
        });
        // Until Xvfb names its display or ends: its start is held to no time (see
        // tst_displayloss.cpp, where the graphics library takes it to every core in turn).
        while (!display.canReadLine() && display.waitForReadyRead(-1)) {
        }
        const QString number = QString::fromLatin1(display.readLine()).trimmed();
        QVERIFY2(!number.isEmpty(), qPrintable(QStringLiteral("Xvfb named no display: ") +
                                               QString::fromLocal8Bit(display.readAllStandardError()).trimmed()));
        QProcessEnvironment env = m_appEnv;
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
        // A fresh installation's home, or the earlier run's.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QString group;
        if (fresh) {
            for (const char *dir : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
                const QString path = home.filePath(QString::fromLatin1(dir));
                QVERIFY(QDir().mkpath(path));
                env.insert(QString::fromLatin1(dir), path);
            }
            group = home.filePath(QStringLiteral("XDG_DATA_HOME/velmora/group"));
        }
        const app::WidgetBridge widget(group);
        const auto running = [&widget] {
            const auto s = widget.readState();
            return s ? s->appRunning : std::nullopt;
        };
        QProcess app;
        startApp(app, false, env);
        QVERIFY(app.waitForStarted());
        const auto cleanup = killedAtTheEnd(app);
        XWindows windows(env);
        QTRY_COMPARE_WITH_TIMEOUT(windows.ask(QStringLiteral("state")), QStringLiteral("viewable"), kWindowWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(running(), std::optional<bool>(true), kWindowWaitMs);
        // Drawing by now: the demo's animation runs from the start.
        QTest::qWait(500);
        if (resized) QCOMPARE(windows.ask(QStringLiteral("resizing")), QStringLiteral("resizing"));
        display.terminate();
        QVERIFY(display.waitForFinished(10'000));
        QVERIFY2(app.waitForFinished(10'000), "the application still runs 10 s after its display went away");
        QVERIFY2(running() == std::optional<bool>(false),
                 qPrintable(QStringLiteral("its last state says it runs; it ended %1 %2")
                                .arg(app.exitStatus() == QProcess::CrashExit ? QStringLiteral("by signal")
                                                                             : QStringLiteral("with status"))
                                .arg(app.exitCode())));
    }

    // Rows `first` to `last` of the runs that draw (`resized`: while the window is resized).
    static void drawingRuns(bool resized, int first, int last)
    {
        QTest::addColumn<bool>("resized");
        for (int round = first; round <= last; ++round)
            QTest::addRow("%d", round) << resized;
    }

    void endWhileDrawing()
    {
        QFETCH(bool, resized);
        endWithTheDisplay(true, resized);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("no Xvfb to start a display of the test's own");
        startTheService();
    }

    void onTheHomeScreen() { endWithTheDisplay(false, false); }
    void whileDrawing1To5_data() { drawingRuns(false, 1, 5); }
    void whileDrawing1To5() { endWhileDrawing(); }
    void whileDrawing6To10_data() { drawingRuns(false, 6, 10); }
    void whileDrawing6To10() { endWhileDrawing(); }
    void whileResizing1To5_data() { drawingRuns(true, 1, 5); }
    void whileResizing1To5() { endWhileDrawing(); }
    void whileResizing6To10_data() { drawingRuns(true, 6, 10); }
    void whileResizing6To10() { endWhileDrawing(); }
};

// The application end to end; with "--display-loss" first, its display going away under it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (argc > 1 && qstrcmp(argv[1], "--display-loss") == 0) {
        argv[1] = argv[0];
        TestE2EDisplayLoss displayLoss;
        return QTest::qExec(&displayLoss, argc - 1, argv + 1);
    }
    TestE2E e2e;
    return QTest::qExec(&e2e, argc, argv);
}
#include "tst_e2e.moc"
