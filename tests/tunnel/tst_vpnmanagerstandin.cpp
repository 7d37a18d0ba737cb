// The connection manager with the real VPN preferences layer, the tunnel extension stand-in and
// the per-user cross-process bus: connect, disconnect, requests from another process, a stop from
// outside the application, the self-heal limits and the key soft-delete outcomes.
#include "testing/testpaths.h"
#include "platform/netext/linuxnetworkextension.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"
#include "standinsupport.h"
#include "testing/manualclock.h"
#include "tunnel/keysoftdelete.h"
#include "tunnel/providermessage.h"
#include "vpnmanagerharness.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace platform::netext;
using namespace platform::sysext;
using tunnel::VPNManager;

namespace {

const QString &kConfig = kStandinConfig;

int peer(const QStringList &args)
{
    return QProcess::execute(VELMORA_BIN_PATH("/vpnmanager_peer"), args);
}

// The health ping on the tunnel's session, its outcome noted in `pings`. A coroutine of its own:
// its arguments live in its frame, whatever becomes of the caller.
QCoro::Task<bool> recordedPing(platform::netext::ManagerPtr manager, platform::Scheduler &scheduler,
                               std::shared_ptr<QList<bool>> pings)
{
    const bool healthy = co_await tunnel::checkExtensionHealth(std::move(manager), scheduler);
    pings->append(healthy);
    co_return healthy;
}

// The running tunnel extension: the one child of this process started with a "--socket"; 0 when
// there is none.
qint64 extensionPid()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing bracket.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self.toLatin1()) continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains("--socket")) return pid;
    }
    return 0;
}

} // namespace

class TestVPNManagerStandin : public QObject {
    Q_OBJECT

    QTemporaryDir m_scripts;
    platform::ManualClock m_clock;
    platform::KeyValueStore m_standard;
    platform::KeyValueStore m_statsDefaults;
    platform::NotificationHub m_hub;
    home::TunnelOutcomePresenter m_presenter{{&m_hub, nullptr, {}}};
    AnalyticsManager m_analytics;
    std::unique_ptr<StatisticsManager> m_stats;
    std::unique_ptr<LinuxNetworkExtension> m_ne;
    std::unique_ptr<VPNManager> m_manager;
    QMap<QString, qint64> m_flags;
    QStringList m_log;
    QStringList m_failures;
    int m_crashes = 0;
    // The outcomes of the health pings 2 s after each connected report (a list of its own for each
    // test: a ping of an earlier test may still end).
    std::shared_ptr<QList<bool>> m_pings = std::make_shared<QList<bool>>();

    void useScript(const QByteArray &json) { useStandinScript(m_scripts, json); }

    platform::KeyValueStore &suite() { return platform::KeyValueStore::group(); }

    VPNManager &make()
    {
        VPNManager::Environment env;
        env.vpn.networkExtension = m_ne.get();
        env.vpn.clock = &m_clock;
        env.vpn.scheduler = &m_clock;
        env.standardDefaults = &m_standard;
        env.report = [this](const tunnel::TunnelOutcome &outcome) { m_presenter.present(outcome); };
        env.statistics = m_stats.get();
        env.analytics = &m_analytics;
        env.tuningFlag = [this](const QString &key) { return m_flags.value(key); };
        env.currentKeyIP = [] { return std::optional<QString>(); };
        env.checkExtensionHealth = [this, pings = m_pings] {
            return recordedPing(m_manager->vpnViewModel()->tunnelManager(), m_clock, pings);
        };
        env.log = [this](SupportLog::Event event, const QString &line) {
            m_log << SupportLog::rawValue(event) + QLatin1Char(' ') + line;
        };
        m_manager = std::make_unique<VPNManager>(env);
        return *m_manager;
    }

    template <typename T> T await(QCoro::Task<T> task)
    {
        std::optional<T> result;
        auto waiter = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
        auto running = waiter();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000); }();
        return result.value_or(T{});
    }

    void await(QCoro::Task<> task)
    {
        bool done = false;
        auto waiter = [&]() -> QCoro::Task<> {
            co_await std::move(task);
            done = true;
        };
        auto running = waiter();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
    }

    void connectedManager()
    {
        VPNManager &m = make();
        QVERIFY(await(m.installConfiguration(kConfig)));
        await(m.connect(false));
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Connected, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scripts.isValid());
        installStandinFromBundle();
        if (QTest::currentTestFailed()) return;
        platform::Clock::setShared(&m_clock);
        m_hub.observe(QString::fromLatin1(home::TunnelOutcomePresenter::kVPNConnectionFailed), nullptr,
                      [this](const QVariantMap &info) { m_failures << info.value("object").toString(); });
        m_hub.observe(QString::fromLatin1(home::TunnelOutcomePresenter::kVPNExtensionCrashed), nullptr,
                      [this](const QVariantMap &) { ++m_crashes; });
    }

    void init()
    {
        VPNManager::resetProcessWideForTesting();
        tunnel::VPN::setLastAppStopAt(std::nullopt);
        useScript({});
        QFile::remove(ProfileStore::defaultPath());
        for (const QString &key : suite().keys())
            suite().remove(key);
        for (const QString &key : m_standard.keys())
            m_standard.remove(key);
        m_flags.clear();
        m_log.clear();
        m_failures.clear();
        m_crashes = 0;
        m_pings = std::make_shared<QList<bool>>();
        m_stats = std::make_unique<StatisticsManager>(
            StatisticsManager::Dependencies{nullptr, &m_statsDefaults, nullptr, &m_clock, &m_clock});
        m_ne = std::make_unique<LinuxNetworkExtension>();
    }

    void cleanup()
    {
        m_manager.reset();
        m_ne.reset();
        m_stats.reset();
        VPNManager::resetProcessWideForTesting();
    }

    void connectAndDisconnect()
    {
        connectedManager();
        VPNManager &m = *m_manager;
        QVERIFY(m.isConfigured());
        QVERIFY(m_stats->hasSession());
        QTRY_COMPARE(m.lastServerIP(), std::optional<QString>("203.0.113.5"));
        QCOMPARE(m.currentTunnelAddress(), std::optional<QString>("10.8.0.2"));

        await(m.disconnect());
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        QVERIFY(!m_stats->hasSession());
        // The extension's stop notice follows our own stop: not taken for the user's.
        QTest::qWait(300);
        QCOMPARE(suite().boolValue(VPNManager::kUserInitiatedStopKey), std::optional<bool>(false));
    }

    // An extension that ignores the stop is killed before the reconnect's wait runs out: the
    // reconnect goes through instead of giving up with the tunnel half down.
    void reconnectOverAStuckExtension()
    {
        useScript(R"({"ignoreStop": true})");
        m_flags["iosFixes.reconnectWaitMs"] = 2000; // the kill must come well before the wait ends
        connectedManager();
        VPNManager &m = *m_manager;
        bool done = false;
        auto reconnecting = [&]() -> QCoro::Task<> {
            co_await m.reconnectIfActive();
            done = true;
        };
        auto running = reconnecting();
        // The manager waits on the manual clock, the layer's kill on real time: move both together.
        for (int i = 0; i < 100 && !done; ++i) {
            QTest::qWait(50);
            m_clock.advance(std::chrono::milliseconds(50));
        }
        QVERIFY(done);
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Connected, 10000);
        QVERIFY(m_failures.isEmpty());
        QVERIFY(!m_log.join(QLatin1Char('\n')).contains(QStringLiteral("reconnect skipped")));
    }

    // An extension that ends after it reported connected, with nobody having asked for it, leaves
    // the switch off with the notice of a crash, once: at once, on its own once the health check
    // has passed, or killed from outside.
    void unaskedEndOnceConnectedIsSaid_data()
    {
        QTest::addColumn<bool>("healthCheckFirst");
        QTest::addColumn<QString>("end"); // "dies": on a message the test sends; "kill": SIGKILL from here
        QTest::newRow("at once") << false << "dies";
        QTest::newRow("after the health check passed") << true << "dies";
        QTest::newRow("killed from outside") << true << "kill";
    }

    void unaskedEndOnceConnectedIsSaid()
    {
        QFETCH(bool, healthCheckFirst);
        QFETCH(QString, end);
        useScript(R"({"crashOnMessage": 9})");
        VPNManager &m = make();
        QVERIFY(await(m.installConfiguration(kConfig)));
        await(m.connect(false));
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Connected, 10000);
        const qint64 extension = extensionPid();
        QVERIFY(extension > 0);
        if (healthCheckFirst) {
            // The health check 2 s after the connected report is answered; the tunnel stays up.
            m_clock.advance(std::chrono::seconds(2));
            QTRY_VERIFY_WITH_TIMEOUT(m_pings->contains(true), 10000);
            QVERIFY(!m_pings->contains(false));
            QCOMPARE(m.connectionState(), ConnectionState::Connected);
        }
        QCOMPARE(m_crashes, 0);
        if (end == QLatin1String("dies"))
            QVERIFY(await(tunnel::sendProviderMessage(*m_ne, 9, QByteArray("v1\n"), QStringLiteral("test"))));
        else
            QCOMPARE(::kill(pid_t(extension), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_crashes, 1, 10000);
        // Once: later health checks and the extension's late news add nothing.
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(30);
            m_clock.advance(std::chrono::seconds(1));
        }
        QCOMPARE(m_crashes, 1);
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);
        QVERIFY(m_failures.isEmpty());
    }

    void disconnectRequestsFromAnotherProcess_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("notification") << "notification";
        QTest::newRow("group suite request") << "suite";
    }

    void disconnectRequestsFromAnotherProcess()
    {
        QFETCH(QString, how);
        connectedManager();
        VPNManager &m = *m_manager;
        if (how == "notification") {
            QCOMPARE(peer({"post", QString::fromLatin1(VPNManager::kWidgetDisconnectName)}), 0);
        } else {
            // Seen through the change of the suite's file: the manual clock never moves.
            QCOMPARE(peer({"request-disconnect", QString::number(m_clock.nowSecsF() - 2.0, 'f', 3)}), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        QCOMPARE(suite().boolValue(VPNManager::kShouldDisconnectKey).value_or(false), false);
    }

    void stopFromOutsideBlocksSelfHeal()
    {
        m_flags["iosFixes.selfHealMaxPerDay"] = 3;
        connectedManager();
        VPNManager &m = *m_manager;
        QCOMPARE(m_standard.boolValue(VPNManager::kUserIntentOnKey), std::optional<bool>(true));
        // The system stops the tunnel without the application; the extension says so.
        m.vpnViewModel()->tunnelManager()->connection()->stopTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(suite().boolValue(VPNManager::kUserInitiatedStopKey), std::optional<bool>(true),
                                  10000);
        m_clock.setWallTime(m_clock.now().addSecs(120));
        await(m.selfHealIfNeeded());
        QVERIFY(!m_log.contains("vpn_on self_heal state"));
    }

    void selfHealLimits()
    {
        // Every session ends on its own shortly after connecting, as a dropped tunnel would.
        useScript(R"({"crashAfterMs": 100})");
        m_flags["iosFixes.selfHealMaxPerDay"] = 20;
        m_clock.setWallTime(QDateTime(QDate(2026, 5, 4), QTime(1, 0)));
        connectedManager();
        VPNManager &m = *m_manager;
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);

        // Every published state is recorded: a session lasts only 100 ms, shorter than a poll may see.
        QList<ConnectionState> seen;
        connect(&m, &VPNManager::connectionStateChanged, this, [&] { seen.append(m.connectionState()); });
        int heals = 0;
        for (int i = 0; i < 11; ++i) {
            m_clock.setWallTime(m_clock.now().addSecs(i == 3 ? 59 : 60));
            const int before = m_log.count("vpn_on self_heal state");
            seen.clear();
            await(m.selfHealIfNeeded());
            if (m_log.count("vpn_on self_heal state") == before) continue;
            ++heals;
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains(ConnectionState::Connected), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        }
        // 59 s after the previous one did not count; the day's cap is 9.
        QCOMPARE(heals, 9);
        QCOMPARE(m_standard.intValue(VPNManager::kSelfHealCountKey), std::optional<qint64>(9));
    }

    void softDeleteOutcomes()
    {
        suite().setBool("iosFixes.everReceived", true);
        suite().setBool("iosFixes.iosFixedEnable", true);
        suite().setInt("iosFixes.keySoftDelete", 2);
        connectedManager();
        VPNManager &m = *m_manager;

        // The key goes, the profile stays as a marker and the tunnel stops.
        QVERIFY(await(m.removeVPNConfiguration(QStringLiteral("settings_delete"))));
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        QVERIFY(!await(m.checkConfigurationExists()));
        std::optional<VPNError> error;
        const auto stored = ProfileStore(ProfileStore::defaultPath()).loadAll(&error);
        QVERIFY(stored && stored->size() == 1);
        QCOMPARE(stored->first().protocolConfiguration->providerConfiguration,
                 (ProviderConfiguration{{"softDeleted", true}}));

        // A start of the marker is refused and reported.
        await(m.connect(false));
        QTRY_COMPARE(m_failures.size(), 1);
        QVERIFY(m_log.contains("key_delete connect_blocked"));

        // The next key goes into the same profile and connects again.
        QVERIFY(await(m.installConfiguration(kConfig)));
        QVERIFY(m_log.contains("key_delete install ok n=0"));
        QVERIFY(await(m.checkConfigurationExists()));
        await(m.connect(false));
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Connected, 10000);

        // A failing marker save falls back to removing the profile.
        suite().setInt("iosFixes.keySoftDeleteDebug", 1);
        QVERIFY(await(m.removeVPNConfiguration(QStringLiteral("key_null"))));
        QVERIFY(m_log.contains("key_delete fallback by=key_null err=nevpn:1"));
        QTRY_COMPARE_WITH_TIMEOUT(m.connectionState(), ConnectionState::Disconnected, 10000);
        const auto after = ProfileStore(ProfileStore::defaultPath()).loadAll(&error);
        QVERIFY(after && after->isEmpty());
        QVERIFY(!m.isConfigured());
    }
};

QTEST_GUILESS_MAIN(TestVPNManagerStandin)
#include "tst_vpnmanagerstandin.moc"
