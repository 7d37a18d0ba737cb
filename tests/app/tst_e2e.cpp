// The application as a user meets it, under a real X display: it starts with its window, a second
// launch brings the window back instead of starting twice, links reach the running application,
// closing the window keeps it running, and the widget's stand-in switches the tunnel stand-in
// while the state file follows.

#include "../tunnel/standinsupport.h"

#include "app/widgetbridge.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/profilestore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

const QString kBin = QStringLiteral(VELMORA_BIN_DIR);
const QString kXWindow = QStringLiteral(VELMORA_XWINDOW);

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr, int timeoutMs = 10'000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString windowState()
{
    return run(QStringLiteral("python3"), {kXWindow, QStringLiteral("state"), QStringLiteral("Velmora")});
}

std::optional<app::WidgetVPNState> state()
{
    return app::WidgetBridge().readState();
}

} // namespace

class TestE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X display (run under xvfb-run)");
        installStandinFromBundle();
        // A profile with a key, as an earlier run of the application left it, and that run's
        // one-time cleanup done.
        platform::netext::ProfileStore store(platform::netext::ProfileStore::defaultPath());
        platform::netext::StoredProfile profile;
        profile.localizedDescription = QStringLiteral("Velmora");
        profile.isEnabled = true;
        profile.protocolConfiguration =
            platform::netext::TunnelProviderProtocol{QString::fromLatin1(platform::netext::kProviderBundleIdentifier),
                                                     QStringLiteral("203.0.113.5"),
                                                     {{QStringLiteral("wgQuickConfig"), kStandinConfig}}};
        QVERIFY(store.save(profile, nullptr));
        platform::KeyValueStore::standard().setBool(QStringLiteral("vpnProfileCleaned_3.0.11"), true);
    }

    void userPath()
    {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(kBin + QStringLiteral("/velmora"));
        QVERIFY(app.waitForStarted());
        auto cleanup = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished();
        });

        // It starts with its window and publishes the tunnel's state; the key is there.
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), 15'000);
        QTRY_VERIFY_WITH_TIMEOUT(state() && state()->canToggle, 15'000);
        QCOMPARE(state()->phase, app::WidgetVPNState::Phase::Disconnected);

        // The widget's switch turns the tunnel on; the state file follows.
        int rc = -1;
        run(kBin + QStringLiteral("/velmora-widget"), {QStringLiteral("toggle")}, &rc);
        QCOMPARE(rc, 0);
        QTRY_COMPARE_WITH_TIMEOUT(state()->phase, app::WidgetVPNState::Phase::Connected, 20'000);
        QCOMPARE(state()->tunnelAddress, std::optional<QString>(QStringLiteral("10.8.0.2")));

        // Closing the window keeps the application.
        run(QStringLiteral("python3"), {kXWindow, QStringLiteral("close"), QStringLiteral("Velmora")}, &rc);
        QCOMPARE(rc, 0);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("hidden"), 5000);
        QTest::qWait(200);
        QCOMPARE(app.state(), QProcess::Running);

        // A second launch hands over and ends; the window comes back.
        run(kBin + QStringLiteral("/velmora"), {}, &rc);
        QCOMPARE(rc, 0);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(), QStringLiteral("viewable"), 5000);
        QCOMPARE(app.state(), QProcess::Running);

        // A link reaches the running application: the widget's disconnect link with its token.
        const QString token = *app::WidgetBridge().token();
        run(kBin + QStringLiteral("/velmora"), {QStringLiteral("velmora://widget/disconnect?token=") + token}, &rc);
        QCOMPARE(rc, 0);
        QTRY_COMPARE_WITH_TIMEOUT(state()->phase, app::WidgetVPNState::Phase::Disconnected, 20'000);

        // Quitting leaves a last state that says so.
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(state()->appRunning, std::optional<bool>(false));
    }
};

QTEST_GUILESS_MAIN(TestE2E)
#include "tst_e2e.moc"
