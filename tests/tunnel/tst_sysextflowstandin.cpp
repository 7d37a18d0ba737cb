// End to end with the real VPN preferences layer, the Linux system-extension layer and the tunnel
// extension stand-in: at launch an installed extension copy that differs from the bundled one is
// replaced through a reconnect while the tunnel is up, and the tunnel comes back.
#include "home/homedialogs.h"
#include "platform/netext/linuxnetworkextension.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"
#include "runningtask.h"
#include "sysextflowharness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace platform::netext;
using namespace platform::sysext;
using namespace std::chrono_literals;
using tunnel::VPNManager;

namespace {

const QString kConfig = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=\n"
    "Address = 10.8.0.2/32\n"
    "\n"
    "[Peer]\n"
    "PublicKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n"
    "AllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 203.0.113.5:443\n");

// Rewrites the version of the installed copy, as an older installation would have left it.
bool setInstalledVersion(const QString &version)
{
    QFile f(infoPlistPath(installedExtensionDirectory()));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    text.replace(QRegularExpression(QStringLiteral("(<key>CFBundleVersion</key>\\s*<string>)[^<]*(</string>)")),
                 QStringLiteral("\\1") + version + QStringLiteral("\\2"));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) > 0;
}

} // namespace

class TestSysextFlowStandin : public QObject {
    Q_OBJECT

    platform::ManualClock m_clock;

    // Real processes answer in real time; the manager's waits run on the manual clock, moved on
    // 100 ms at a time while the loop turns.
    template <typename Pred>
    bool pump(Pred done, int realMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < realMs) {
            m_clock.advance(100ms);
            QTest::qWait(20);
        }
        return done();
    }

private slots:
    void initTestCase() { platform::Clock::setShared(&m_clock); }
    void cleanupTestCase() { platform::Clock::setShared(nullptr); }

    void launchReplacementWhileConnected()
    {
        VPNManager::resetProcessWideForTesting();
        platform::KeyValueStore standard;
        platform::NotificationHub hub;
        platform::KeyValueStore statsDefaults;
        StatisticsManager stats(StatisticsManager::Dependencies{nullptr, &statsDefaults, nullptr, &m_clock, &m_clock});
        AnalyticsManager analytics;
        LinuxNetworkExtension ne;
        LinuxSystemExtensions layer(QStringLiteral(VELMORA_BIN_DIR));
        tunnel::SystemExtensionEnvironment sxEnv;
        sxEnv.extensions = &layer;
        sxEnv.scheduler = &m_clock;
        sxEnv.bundleRoot = QStringLiteral(VELMORA_BIN_DIR);
        tunnel::SystemExtensionManager extensions(sxEnv);
        ui::OverlayEnvironment overlayEnv;
        overlayEnv.scheduler = &m_clock;
        ui::OverlayCenter overlays(overlayEnv);
        FlowEngine engine;
        QStringList log;
        QStringList failures;
        hub.observe(QString::fromLatin1(VPNManager::kVPNConnectionFailed), nullptr,
                    [&failures](const QVariantMap &info) { failures << info.value(QStringLiteral("object")).toString(); });

        std::unique_ptr<VPNManager> manager;
        VPNManager::Environment env;
        env.vpn.networkExtension = &ne;
        env.vpn.clock = &m_clock;
        env.vpn.scheduler = &m_clock;
        env.standardDefaults = &standard;
        env.notifications = &hub;
        env.statistics = &stats;
        env.analytics = &analytics;
        env.engine = &engine;
        env.systemExtensions = &extensions;
        env.overlays = &overlays;
        env.reconnectFailedDialog = home::HomeDialogs::sysextUpdateReconnectFailed;
        env.ensureSystemExtensionActive = [&manager]() -> QCoro::Task<bool> { return manager->ensureSystemExtensionActive(); };
        env.log = [&log](SupportLog::Event event, const QString &line) { log << SupportLog::rawValue(event) + QLatin1Char(' ') + line; };
        manager = std::make_unique<VPNManager>(env);
        engine.manager = manager.get();
        VPNManager &m = *manager;

        // First connect: the extension is activated from the bundle.
        RunningTask<bool> install(m.installConfiguration(kConfig));
        QVERIFY(pump([&] { return install.done(); }));
        QVERIFY(install.value());
        RunningVoidTask connect(m.connect(false));
        QVERIFY(pump([&] { return connect.done() && m.connectionState() == ConnectionState::connected; }));
        QCOMPARE(m.systemExtensionState().kind, tunnel::SystemExtensionState::Kind::Active);
        const std::optional<QString> expected = extensions.expectedExtensionVersion();
        QVERIFY(expected);
        QCOMPARE(readExtensionProperties(installedExtensionDirectory())->bundleVersion, *expected);

        // An older copy is installed while the tunnel runs; the launch check replaces it.
        QVERIFY(setInstalledVersion(QStringLiteral("0.9")));
        log.clear();
        RunningVoidTask check(m.checkSystemExtensionUpdate());
        QVERIFY(pump([&] { return check.done(); }));
        QCOMPARE(log, (QStringList{QStringLiteral("app_update sysext 0.9->") + *expected + QStringLiteral(" vpn=on"),
                                   QStringLiteral("app_update sysext reconnect ok")}));
        QCOMPARE(m.connectionState(), ConnectionState::connected);
        QCOMPARE(readExtensionProperties(installedExtensionDirectory())->bundleVersion, *expected);
        QCOMPARE(standard.intValue(QStringLiteral("sysext.refreshAttempts.") + *expected), std::optional<qint64>(1));
        QCOMPARE(engine.calls.last(), QStringLiteral("finished:1"));
        QVERIFY(failures.isEmpty());
        QVERIFY(!overlays.dialog());

        RunningVoidTask disconnect(m.disconnect());
        QVERIFY(pump([&] { return m.connectionState() == ConnectionState::disconnected; }));
        manager.reset();
        VPNManager::resetProcessWideForTesting();
    }
};

QTEST_GUILESS_MAIN(TestSysextFlowStandin)
#include "tst_sysextflowstandin.moc"
