// The health engine on the real connection manager, the real telemetry reader and the tunnel
// extension stand-in: a tunnel whose counters stand still is restarted silently through the
// manager and proven once it counts again.
#include "health/dpiprobe.h"
#include "health/smartstatusengine.h"
#include "health/subscriptioncheck.h"
#include "platform/activity/processactivity.h"
#include "platform/netext/linuxnetworkextension.h"
#include "standinsupport.h"
#include "tunnel/tunneltelemetryreader.h"
#include "vpnmanagerharness.h"
#include "testing/manualclock.h"

#include <QTemporaryDir>

using namespace platform::netext;
using tunnel::VPNManager;

namespace {

// Counts open activities to check that begin() and end() balance. The id is just the current
// count, so ids can repeat, and end() ignores which one it gets.
class CountingActivities final : public platform::ProcessActivities {
public:
    int open = 0;
    Id begin(const QString &) override
    {
        ++open;
        return Id(open);
    }
    void end(Id) override { --open; }
};

// Breaks a circle in construction: the engine wants its telemetry source at once, but the reader
// comes from the manager, which in turn needs the engine. The pointer must be set before the first
// snapshot() call, as it is used unchecked.
class ForwardingTelemetry final : public health::TelemetrySource {
public:
    tunnel::TunnelTelemetryReader *reader = nullptr;
    QCoro::Task<std::optional<health::WGSnapshot>> snapshot(qint64 timeoutMs,
                                                            platform::CancellationToken token) override
    {
        co_return co_await reader->snapshot(timeoutMs, token);
    }
};

} // namespace

class TestHealthRepairStandin : public QObject {
    Q_OBJECT

    QTemporaryDir m_scripts;
    platform::ManualClock m_clock;
    platform::KeyValueStore m_standard;
    platform::KeyValueStore m_group;
    platform::KeyValueStore m_statsDefaults;
    platform::NotificationHub m_hub;
    AnalyticsManager m_analytics;
    std::optional<api::APIResponse> m_response;
    QStringList m_log;

private slots:
    void initTestCase()
    {
        QVERIFY(m_scripts.isValid());
        installStandinFromBundle();
        // A failed check inside a helper leaves that helper but not its caller, so the failure has
        // to be asked for here before setup goes on.
        if (QTest::currentTestFailed()) return;
        platform::Clock::setShared(&m_clock);
    }

    void stillCountersAreRepairedThroughTheManager()
    {
        // The manager keeps process-wide state. It is cleared here and again at the end, so the
        // test neither inherits it nor leaves it behind.
        VPNManager::resetProcessWideForTesting();
        // The first tunnel never completes a handshake: as far as the health engine can see,
        // nothing flows.
        useStandinScript(m_scripts, R"({"handshake": false})");
        StatisticsManager stats({nullptr, &m_statsDefaults, nullptr, &m_clock, &m_clock});
        LinuxNetworkExtension ne;
        VPNManager::Environment env;
        env.vpn.networkExtension = &ne;
        env.vpn.clock = &m_clock;
        env.vpn.scheduler = &m_clock;
        env.standardDefaults = &m_standard;
        env.statistics = &stats;
        env.analytics = &m_analytics;
        // Each tuning flag reads as 0, so the run does not depend on stored flags.
        env.tuningFlag = [](const QString &) { return qint64(0); };
        env.currentKeyIP = [] { return std::optional<QString>(); };
        env.checkExtensionHealth = []() -> QCoro::Task<bool> { co_return true; };
        env.log = [this](SupportLog::Event event, const QString &line) {
            m_log << SupportLog::rawValue(event) + QLatin1Char(' ') + line;
        };

        api::SmartStatusConfig config;
        config.enabled = true;
        // The engine gets a single attempt. The tunnel that follows the first repair must
        // therefore already run on the counting script.
        config.repairAttempts = 1;
        config.repairDelayMs = 100;
        m_response.emplace();
        m_response->main.smartStatus = config;

        std::unique_ptr<VPNManager> manager;
        CountingActivities activities;
        health::SubscriptionCheck subscription(
            {&m_standard, [this]() -> const std::optional<api::APIResponse> & { return m_response; }, &m_hub,
             [](ui::OverlayDialog) {}, &m_clock, &m_clock, [](SupportLog::Event, const QString &) {}});
        health::DpiProbe dpi({nullptr, &m_group, &m_clock, [](SupportLog::Event, const QString &) {}});
        QStringList dialogs;
        health::SmartStatusEngine::Deps deps;
        // The manager is still null at this point. The lambda holds a reference to the unique_ptr
        // and reads it when called, so the engine finds the manager that is created later.
        deps.vpn = [&manager]() -> health::SmartStatusVPNHooks * { return manager.get(); };
        deps.clock = &m_clock;
        deps.scheduler = &m_clock;
        deps.defaults = &m_standard;
        deps.groupDefaults = &m_group;
        deps.appActive = [] { return true; };
        deps.currentResponse = [this]() -> const std::optional<api::APIResponse> & { return m_response; };
        deps.responseReceivedAt = [this] { return std::optional<QDateTime>(m_clock.now()); };
        deps.subscription = &subscription;
        deps.dpi = &dpi;
        deps.hub = &m_hub;
        deps.activities = &activities;
        deps.present = [&dialogs](ui::OverlayDialog d) { dialogs << d.id; };
        deps.dismissDialog = [](const QString &) {};
        deps.toast = [](const QString &) {};
        deps.log = env.log;
        deps.flushAppOpened = [] {};
        // The engine reads the telemetry through the manager's own reader.
        ForwardingTelemetry telemetry;
        deps.telemetry = &telemetry;
        health::SmartStatusEngine repairing(deps);
        env.engine = &repairing;
        manager = std::make_unique<VPNManager>(env);
        std::unique_ptr<tunnel::TunnelTelemetryReader> reader = manager->makeTelemetryReader();
        // The reader is put in place before applyMainConfig() passes the enabled configuration to
        // the engine, which may then ask for telemetry.
        telemetry.reader = reader.get();
        repairing.applyMainConfig(m_response->main, false);

        bool installed = false;
        // The coroutine uses its captures through the closure, so the lambda needs a name and must
        // live until the task has ended; a temporary would be gone at the first suspension.
        auto install = [&]() -> QCoro::Task<> { installed = co_await manager->installConfiguration(kStandinConfig); };
        auto installing = install();
        QTRY_VERIFY_WITH_TIMEOUT(installed, 10000);
        bool started = false;
        auto connect = [&]() -> QCoro::Task<> {
            co_await manager->connect(false);
            started = true;
        };
        auto connecting = connect();
        QTRY_VERIFY_WITH_TIMEOUT(started, 10000);

        // The manager, the reader and the engine wait on the manual clock, the stand-in on real
        // time: move both together until the engine has an answer.
        bool switched = false;
        for (int i = 0; i < 600 && repairing.health() != health::SmartStatusHealth::Protected; ++i) {
            QTest::qWait(5);
            m_clock.advance(std::chrono::milliseconds(50));
            // Once the repair has taken the first tunnel down, the next one counts again.
            if (!switched && repairing.health() == health::SmartStatusHealth::Repairing) {
                useStandinScript(m_scripts, R"({"counters": {"rx": 100000, "tx": 20000}})");
                switched = true;
            }
            // Checked in each round and not just at the end, since a second activity or health
            // cycle might exist for a short while during the restart.
            QVERIFY(activities.open <= 1);
            QVERIFY(repairing.liveCycles() <= 1);
        }
        // Makes sure the engine went through Repairing. Without this check a tunnel judged healthy
        // from the start would pass the next two comparisons.
        QVERIFY(switched);
        QCOMPARE(repairing.health(), health::SmartStatusHealth::Protected);
        QCOMPARE(manager->connectionState(), ConnectionState::Connected);
        QVERIFY2(m_log.contains(QStringLiteral("vpn_repair n=1")), qPrintable(m_log.join(u'\n')));
        // The first window saw the peer without a handshake; the one after the restart proved it.
        QCOMPARE(m_log.filter(QStringLiteral("vpn_verify_fail hs=none rx=")).size(), 1);
        QCOMPARE(m_log.filter(QStringLiteral("vpn_verified")).size(), 1);
        QVERIFY(m_log.filter(QStringLiteral("vpn_repair n=1 fail")).isEmpty());
        // The repair has to stay silent: no dialog was presented, and the manager no longer
        // reports self-healing.
        QVERIFY(dialogs.isEmpty());
        QVERIFY(!manager->selfHealInProgress());

        // Resetting the health must end the activity that the engine may still hold, so the count
        // returns to 0.
        repairing.resetHealth(health::SmartStatusResetReason::Disconnect);
        QCOMPARE(activities.open, 0);
        useStandinScript(m_scripts, {});
        bool stopped = false;
        auto disconnect = [&]() -> QCoro::Task<> {
            co_await manager->disconnect();
            stopped = true;
        };
        auto disconnecting = disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
        // The manager was given a pointer to the engine. It is destroyed explicitly here because
        // it was declared earlier and would otherwise outlive the engine at the end of the scope.
        manager.reset();
        VPNManager::resetProcessWideForTesting();
    }
};

QTEST_GUILESS_MAIN(TestHealthRepairStandin)
#include "tst_healthrepairstandin.moc"
