// End to end with the real VPN preferences layer, the Linux system-extension layer and the tunnel
// extension stand-in: at launch an installed extension copy that differs from the bundled one is
// replaced through a reconnect while the tunnel is up, and the tunnel comes back; the routing-apply
// and GeoIP reload messages reach the running extension byte for byte, and the extras snapshot
// reaches the stored profile.
#include "testing/testpaths.h"
#include "home/tunneloutcomepresenter.h"
#include "platform/netext/linuxnetworkextension.h"
#include "platform/netext/profilestore.h"
#include "platform/paths/paths.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"
#include "runningtask.h"
#include "standinsupport.h"
#include "sysextflowharness.h"
#include "testing/manualclock.h"
#include "tunnel/providermessage.h"
#include "tunnel/tunnelextrassync.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

using namespace platform::netext;
using namespace platform::sysext;
using namespace std::chrono_literals;
using tunnel::VPNManager;

namespace {

const QString &kConfig = kStandinConfig;

// Rewrites the version of the installed copy, as an older installation would have left it.
bool setInstalledVersion(const QString &version)
{
    QFile f(infoPlistPath(installedExtensionDirectory()));
    if (!f.open(QIODevice::ReadOnly)) return false;
    QString text = QString::fromUtf8(f.readAll());
    // The same QFile is opened again for writing below, and opening a QFile that is still open
    // fails.
    f.close();
    // Keeps the text around the version through the two groups and exchanges only what lies
    // between the tags: <string>1.0</string> becomes <string>0.9</string>. The replacement string
    // then reads \10.9, which Qt takes as group 1 followed by "0.9", because the pattern has no
    // group 10.
    text.replace(QRegularExpression(QStringLiteral("(<key>CFBundleVersion</key>\\s*<string>)[^<]*(</string>)")),
                 QStringLiteral("\\1") + version + QStringLiteral("\\2"));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) > 0;
}

// A file that cannot be opened gives an empty array instead of an error. This lets the polling
// comparisons below start before the extension has written its output.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray fixture(const QString &name)
{
    return readAll(VELMORA_FIXTURE_PATH("/tunnel/") + name);
}

} // namespace

// Both tests work on the extension that initTestCase installs, and on one manual clock that is
// also the shared clock of the process. The first test ages the installed copy and ends with the
// bundled version in place again, so the second finds a current one.
class TestSysextFlowStandin : public QObject {
    Q_OBJECT

    platform::ManualClock m_clock;

    // Real processes answer in real time; the manager's waits run on the manual clock, moved on
    // 100 ms at a time while the loop turns.
    template <typename Pred> bool pump(Pred done, int realMs = 20000)
    {
        // The limit is in real time, while the manager's waits are in manual time. Each turn moves
        // the manual clock by 100 ms and spends about 20 ms of real time, so a 12 s wait passes in
        // 120 turns, or roughly 2.4 s. The condition is evaluated once more at the end, so one
        // that became true in the last turn still counts.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < realMs) {
            m_clock.advance(100ms);
            QTest::qWait(20);
        }
        return done();
    }

private slots:
    void initTestCase()
    {
        // Set before anything else is built, so that code which asks for the shared clock gets the
        // manual one from the start. It is taken back in cleanupTestCase because the clock is a
        // member of this test object and ends with it.
        platform::Clock::setShared(&m_clock);
        // The extension installed from the bundle, as after an earlier start.
        LinuxSystemExtensions layer(VELMORA_BIN_PATH(""));
        tunnel::SystemExtensionEnvironment env;
        env.extensions = &layer;
        env.scheduler = &m_clock;
        env.bundleRoot = VELMORA_BIN_PATH("");
        tunnel::SystemExtensionManager extensions(env);
        RunningTask<tunnel::SystemExtensionActivation> activation(extensions.activate());
        // Polls in real time and leaves the manual clock alone; unlike the connects below, this
        // activation needs no timed wait to pass. The objects used here end with the function, and
        // what stays for the tests is the installed copy on disk.
        QTRY_VERIFY(activation.done());
        QVERIFY(activation.value().outcome);
    }
    void cleanupTestCase() { platform::Clock::setShared(nullptr); }

    void launchReplacementWhileConnected()
    {
        // The manager keeps state for the whole process. Both tests clear it on entry and at the
        // end, so neither starts with what an earlier manager left behind.
        VPNManager::resetProcessWideForTesting();
        platform::KeyValueStore standard;
        platform::NotificationHub hub;
        platform::KeyValueStore statsDefaults;
        StatisticsManager stats(StatisticsManager::Dependencies{nullptr, &statsDefaults, nullptr, &m_clock, &m_clock});
        AnalyticsManager analytics;
        LinuxNetworkExtension ne;
        LinuxSystemExtensions layer(VELMORA_BIN_PATH(""));
        tunnel::SystemExtensionEnvironment sxEnv;
        sxEnv.extensions = &layer;
        sxEnv.scheduler = &m_clock;
        sxEnv.bundleRoot = VELMORA_BIN_PATH("");
        tunnel::SystemExtensionManager extensions(sxEnv);
        ui::OverlayEnvironment overlayEnv;
        overlayEnv.scheduler = &m_clock;
        ui::OverlayCenter overlays(overlayEnv);
        FlowEngine engine;
        QStringList log;
        QStringList failures;
        // Registered before the manager is created and not cleared later, so the final check for
        // no failures covers the first connect as well as the replacement.
        hub.observe(
            QString::fromLatin1(home::TunnelOutcomePresenter::kVPNConnectionFailed), nullptr,
            [&failures](const QVariantMap &info) { failures << info.value(QStringLiteral("object")).toString(); });

        // Declared ahead of the environment because a hook in it refers to this pointer. It is
        // still null when the hook is written and is filled before any connect can call it.
        std::unique_ptr<VPNManager> manager;
        VPNManager::Environment env;
        env.vpn.networkExtension = &ne;
        env.vpn.clock = &m_clock;
        env.vpn.scheduler = &m_clock;
        env.standardDefaults = &standard;
        env.statistics = &stats;
        env.analytics = &analytics;
        env.engine = &engine;
        env.systemExtensions = &extensions;
        home::TunnelOutcomePresenter presenter({&hub, &overlays, {}});
        env.report = [&presenter](const tunnel::TunnelOutcome &outcome) { presenter.present(outcome); };
        // Captures the pointer by reference, so the manager is looked up at the time of the call.
        // A copy of the raw pointer taken here would be null.
        env.ensureSystemExtensionActive = [&manager]() -> QCoro::Task<bool> {
            return manager->ensureSystemExtensionActive();
        };
        // Puts the raw name of the event in front of the line, which is where the "app_update" at
        // the start of the expected entries comes from.
        env.log = [&log](SupportLog::Event event, const QString &line) {
            log << SupportLog::rawValue(event) + QLatin1Char(' ') + line;
        };
        manager = std::make_unique<VPNManager>(env);
        engine.manager = manager.get();
        VPNManager &m = *manager;

        // First connect: the extension is activated from the bundle.
        RunningTask<bool> install(m.installConfiguration(kConfig));
        QVERIFY(pump([&] { return install.done(); }));
        QVERIFY(install.value());
        RunningVoidTask connect(m.connect(false));
        // Waits for the task and the state together, because the end of connect() and the report
        // that the tunnel is up are separate events and either may come last.
        QVERIFY(pump([&] { return connect.done() && m.connectionState() == ConnectionState::Connected; }));
        QCOMPARE(m.systemExtensionState().kind, tunnel::SystemExtensionState::Kind::Active);
        // Reads the expected version from the bundle instead of writing it down, so the test holds
        // for whatever version the build carries.
        const std::optional<QString> expected = extensions.expectedExtensionVersion();
        QVERIFY(expected);
        QCOMPARE(readExtensionProperties(installedExtensionDirectory())->bundleVersion, *expected);

        // An older copy is installed while the tunnel runs; the launch check replaces it.
        QVERIFY(setInstalledVersion(QStringLiteral("0.9")));
        // Drops what the first connect logged, since the comparison below demands exactly the two
        // lines of the update.
        log.clear();
        RunningVoidTask check(m.checkSystemExtensionUpdate());
        QVERIFY(pump([&] { return check.done(); }));
        QCOMPARE(log, (QStringList{QStringLiteral("app_update sysext 0.9->") + *expected + QStringLiteral(" vpn=on"),
                                   QStringLiteral("app_update sysext reconnect ok")}));
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QCOMPARE(readExtensionProperties(installedExtensionDirectory())->bundleVersion, *expected);
        // The store was created in this test, so the one replacement made here must bring the
        // counter for the bundled version to exactly 1.
        QCOMPARE(standard.intValue(QStringLiteral("sysext.refreshAttempts.") + *expected), std::optional<qint64>(1));
        QCOMPARE(engine.calls.last(), QStringLiteral("finished:1"));
        QVERIFY(failures.isEmpty());
        QVERIFY(!overlays.dialog());

        RunningVoidTask disconnect(m.disconnect());
        QVERIFY(pump([&] { return m.connectionState() == ConnectionState::Disconnected; }));
        // Destroyed by hand while the presenter is still there. The presenter is declared after
        // the manager pointer, so at the end of the scope it would go first, and the manager's
        // report hook refers to it.
        manager.reset();
        VPNManager::resetProcessWideForTesting();
    }

    // Sends the same settings over two routes: as messages to the running extension, checked
    // through the files it writes, and as a snapshot in the stored profile, checked by reading
    // that profile back from disk.
    void extrasReachTheExtension()
    {
        VPNManager::resetProcessWideForTesting();
        // The routing choices and tuning flags of the golden files, in the real group suite that
        // the extension shares.
        platform::KeyValueStore &suite = platform::KeyValueStore::group();
        // These values have to agree with the golden routing-apply-all.json, which is compared
        // byte for byte, so a change here needs the same change there. The version set last comes
        // back as the content of geoip_version.txt.
        suite.setInt(QStringLiteral("routing.modeServicesActive"), 1);
        suite.setString(QStringLiteral("routing.serviceCIDRs"), QStringLiteral("10.0.0.0/8,192.168.0.0/16"));
        suite.setString(QStringLiteral("routing.watchDomains"), QStringLiteral("example.com\nvideo.example"));
        suite.setBool(QStringLiteral("geoBypassAllowedByBackend"), false);
        suite.setBool(QStringLiteral("routing.fullModeLightDatapath"), true);
        suite.setBool(QStringLiteral("routing.relayHarden"), false);
        suite.setInt(QStringLiteral("routing.extMemLimitMb"), 48);
        suite.setBool(QStringLiteral("iosFixes.everReceived"), true);
        suite.setBool(QStringLiteral("iosFixes.iosFixedEnable"), true);
        suite.setInt(QStringLiteral("iosFixes.tunMTU"), 1280);
        suite.setString(QStringLiteral("geodata.geoip_cache.backendVersion"), QStringLiteral("2026.12.01"));
        QTemporaryDir container;
        // The directory must exist first, because QFile::copy does not create missing parents.
        QDir(container.path()).mkpath(QStringLiteral("geodata"));
        QFile::copy(VELMORA_FIXTURE_PATH("/tunnel/geoip_cache.txt"),
                    container.path() + QStringLiteral("/geodata/geoip_cache.txt"));

        platform::KeyValueStore standard;
        platform::NotificationHub hub;
        platform::KeyValueStore statsDefaults;
        StatisticsManager stats(StatisticsManager::Dependencies{nullptr, &statsDefaults, nullptr, &m_clock, &m_clock});
        AnalyticsManager analytics;
        LinuxNetworkExtension ne;

        tunnel::TunnelExtrasEnvironment extrasEnv;
        extrasEnv.standardDefaults = &standard;
        extrasEnv.scheduler = &m_clock;
        // The sending side reads its GeoIP file from a temporary directory, while the results are
        // looked up in the real group container. The two places differ, so a matching file there
        // was carried over by the message and not simply found.
        extrasEnv.groupContainer = [&container] { return container.path(); };
        extrasEnv.netProfileSnapshot = [] { return tunnel::ExtrasMap{}; };
        extrasEnv.sendProviderMessage = [&ne](quint8 command, QByteArray body, QString label) {
            return tunnel::sendProviderMessage(ne, command, std::move(body), std::move(label));
        };
        tunnel::TunnelExtrasSync sync(extrasEnv);

        VPNManager::Environment env;
        env.vpn.networkExtension = &ne;
        env.vpn.clock = &m_clock;
        env.vpn.scheduler = &m_clock;
        // The manager asks for the snapshot through this hook when it writes the profile. The sync
        // object is declared before the manager and so outlives it, which the captured reference
        // needs.
        env.vpn.extrasSnapshot = [&sync] { return sync.snapshot(); };
        env.standardDefaults = &standard;
        env.statistics = &stats;
        env.analytics = &analytics;
        VPNManager m(env);

        RunningTask<bool> install(m.installConfiguration(kConfig));
        QVERIFY(pump([&] { return install.done(); }));
        QVERIFY(install.value());
        RunningVoidTask connect(m.connect(false));
        QVERIFY(pump([&] { return connect.done() && m.connectionState() == ConnectionState::Connected; }));

        const QString tunnelDir = platform::paths::groupContainer() + QStringLiteral("/tunnel/");
        // Removes the output of an earlier run, so that the comparison below can only succeed on a
        // file written for this request.
        QFile::remove(tunnelDir + QStringLiteral("routing_apply.json"));
        using Group = tunnel::TunnelExtrasSync::LiveGroup;
        RunningTask<bool> apply(sync.applyRoutingConfig(QSet<Group>{Group::Routing, Group::IOSFixes, Group::Runtime}));
        QVERIFY(pump([&] { return apply.done(); }));
        QVERIFY(apply.value());
        // The request has already been answered, but the file is written by another process, so it
        // is polled for rather than read once.
        QTRY_COMPARE(readAll(tunnelDir + QStringLiteral("routing_apply.json")),
                     fixture(QStringLiteral("routing-apply-all.json")));

        RunningTask<bool> geoip(sync.pushGeoIPIfNeeded(false));
        QVERIFY(pump([&] { return geoip.done(); }));
        QVERIFY(geoip.value());
        // Compared as bytes: the version must arrive without a line end or any other addition.
        QTRY_COMPARE(readAll(tunnelDir + QStringLiteral("geoip_version.txt")), QByteArray("2026.12.01"));
        QTRY_COMPARE(readAll(tunnelDir + QStringLiteral("geoip_cache.txt")),
                     fixture(QStringLiteral("geoip_cache.txt")));

        // The profile saved at installation holds the snapshot; a change is written into it.
        suite.setInt(QStringLiteral("routing.modeServicesActive"), 2);
        // Only the mode has changed since installation, from 1 to 2. The checks below expect the
        // new value for it and the old values for the rest.
        RunningTask<bool> rewrite(m.pushProviderExtras());
        QVERIFY(pump([&] { return rewrite.done(); }));
        QVERIFY(rewrite.value());
        // Opens the store on its default path instead of asking the objects in use, so the result
        // shows what was saved and not what is held in memory.
        const auto stored = ProfileStore(ProfileStore::defaultPath()).loadAll(nullptr);
        // The size is read only if loading gave a result. Exactly one profile means that the
        // rewrite changed the existing entry and did not add another.
        QVERIFY(stored && stored->size() == 1);
        const auto config = stored->first().protocolConfiguration->providerConfiguration;
        // The mode is stored under another key than in the suite: routing.modeServicesActive
        // becomes routing.goMode. The other two settings checked here keep their names.
        QCOMPARE(config.value(QStringLiteral("routing.goMode")).toString(), QStringLiteral("2"));
        QCOMPARE(config.value(QStringLiteral("routing.serviceCIDRs")).toString(),
                 QStringLiteral("10.0.0.0/8,192.168.0.0/16"));
        QCOMPARE(config.value(QStringLiteral("iosFixes.tunMTU")).toString(), QStringLiteral("1280"));
        // The rewrite must merge the settings into the configuration. If it replaced the whole
        // map, the tunnel configuration from the installation would be lost.
        QVERIFY(config.contains(QStringLiteral("wgQuickConfig")));

        RunningVoidTask disconnect(m.disconnect());
        QVERIFY(pump([&] { return m.connectionState() == ConnectionState::Disconnected; }));
        VPNManager::resetProcessWideForTesting();
    }
};

QTEST_GUILESS_MAIN(TestSysextFlowStandin)
#include "tst_sysextflowstandin.moc"
