/*
 * Builds a VPNManager whose surroundings a test controls and can read back. A test sets flags,
 * stored values and answers on a Harness, calls make(), then drives the manager with run(),
 * runTimed() or advance(), which turn the event loop through settle(). Outcomes the manager
 * reports pass through the presenter to the hub, whose observers fill the harness's lists and
 * counters. The process-wide clock and group store point into the harness while it lives, so two
 * harnesses must not be alive at once.
 */
#pragma once

// What the connection-manager tests share: a manager wired to in-memory stores, a manual clock,
// the fake VPN preferences, a recording health engine and a counting cross-process center.
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/statisticsmanager.h"
#include "health/healthprotocols.h"
#include "home/tunneloutcomepresenter.h"
#include "platform/clock/clock.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "testing/fakenetworkextension.h"
#include "testing/manualclock.h"
#include "tunnel/vpnmanager.h"

#include <QCoreApplication>
#include <QtTest>

// Readable values in failed comparisons (found by argument-dependent lookup).
inline char *toString(ConnectionState state)
{
    // Qt Test frees the returned text with delete[], so it must be a heap copy made by qstrdup.
    return qstrdup(qPrintable(connectionStateName(state)));
}
namespace platform::netext {
inline char *toString(VPNStatus status)
{
    return qstrdup(QByteArray::number(int(status)).constData());
}
} // namespace platform::netext

// Keeps the calls in order as short texts, such as "connected:1" or "saw:0". The overrides with
// empty bodies leave no entry, so a comparison of the whole list does not see them.
class RecordingEngine final : public health::SmartStatusEngineHooks {
public:
    QStringList calls;
    void onConnected(bool userInitiated) override { calls << QStringLiteral("connected:%1").arg(userInitiated); }
    void resetHealth(health::SmartStatusResetReason reason) override
    {
        calls << QStringLiteral("reset:") + health::word(reason);
    }
    void onServerChangeFinished(bool) override {}
    void onForeground() override {}
    void onBackground() override {}
    void applyMainConfig(const api::MainConfig &, bool) override {}
    void setSawDisconnectedInProcess(bool saw) override { calls << QStringLiteral("saw:%1").arg(saw); }
};

// Delivers posts on a later turn of the loop and counts the registrations per name.
class CountingDarwinCenter final : public platform::DarwinNotifyCenter {
public:
    QHash<QString, int> registrations;
    ObserverId addObserver(const QString &name, Callback callback) override
    {
        ++registrations[name];
        const ObserverId id = add(name, std::move(callback));
        // Removal is given an id alone; this map leads back to the name whose count must fall.
        m_names.insert(id, name);
        return id;
    }
    void removeObserver(ObserverId id) override
    {
        // The count falls only when remove() reports true, and take() drops the id's entry with
        // it.
        if (remove(id)) --registrations[m_names.take(id)];
    }
    void post(const QString &name) override
    {
        // Observers do not run inside post(), so a test has to call settle() before it checks
        // their effect. Posts still queued when the center is destroyed are dropped.
        QMetaObject::invokeMethod(
            this, [this, name] { deliver(name); }, Qt::QueuedConnection);
    }

private:
    QHash<ObserverId, QString> m_names;
};

inline void settle()
{
    // One handled event may queue another, hence several rounds. Timers that are not yet due are
    // not waited for.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Harness {
    platform::ManualClock clock;
    platform::KeyValueStore standard;
    platform::KeyValueStore group;
    platform::KeyValueStore statsDefaults;
    platform::NotificationHub hub;
    CountingDarwinCenter darwin;
    platform::netext::FakeNetworkExtension ne;
    // The same manual clock fills both time dependencies, so they cannot drift apart.
    StatisticsManager stats{StatisticsManager::Dependencies{nullptr, &statsDefaults, nullptr, &clock, &clock}};
    AnalyticsManager analytics;
    RecordingEngine engine;
    QMap<QString, qint64> flags;
    QStringList logLines;
    QList<AnalyticsManager::Parameters> events;
    QList<QVariantMap> failures;
    int crashes = 0;
    int watchesStarted = 0;
    int watchesCancelled = 0;
    int geoPushes = 0;
    std::optional<bool> healthAnswer; // none: the real ping on the fake session
    int healthChecks = 0;
    std::optional<QString> keyIP;
    // What the user is told of the manager's outcomes: the home side's words on this hub.
    home::TunnelOutcomePresenter presenter{presenterEnvironment()};
    std::unique_ptr<tunnel::VPNManager> manager;

    home::TunnelOutcomePresenter::Environment presenterEnvironment()
    {
        home::TunnelOutcomePresenter::Environment env;
        env.notifications = &hub;
        env.retryConnect = [this] {
            platform::startTask(nullptr, [this]() -> QCoro::Task<> {
                // The presenter exists before make() and may outlive the manager, so a retry can
                // find none.
                if (manager) co_await manager->connect(false);
            });
        };
        return env;
    }

    Harness()
    {
        QObject::connect(&analytics, &AnalyticsManager::tracked,
                         [this](const AnalyticsManager::Parameters &p) { events << p; });
        hub.observe(QString::fromLatin1(home::TunnelOutcomePresenter::kVPNConnectionFailed), nullptr,
                    [this](const QVariantMap &info) { failures << info; });
        hub.observe(QString::fromLatin1(home::TunnelOutcomePresenter::kVPNExtensionCrashed), nullptr,
                    [this](const QVariantMap &) { ++crashes; });
        platform::Clock::setShared(&clock);
        platform::KeyValueStore::setGroup(&group);
        // This value is static and would otherwise carry over from an earlier test in the same
        // process.
        tunnel::VPN::setLastAppStopAt(std::nullopt);
    }

    ~Harness()
    {
        // The manager goes first, while the shared clock and store are still set. Left to the
        // member destructors, it would be destroyed after both had been cleared.
        manager.reset();
        platform::Clock::setShared(nullptr);
        platform::KeyValueStore::setGroup(nullptr);
    }

    tunnel::VPNManager::Environment environment()
    {
        tunnel::VPNManager::Environment env;
        env.vpn.networkExtension = &ne;
        env.vpn.groupDefaults = &group;
        env.vpn.clock = &clock;
        env.vpn.scheduler = &clock;
        env.standardDefaults = &standard;
        env.darwinCenter = &darwin;
        env.report = [this](const tunnel::TunnelOutcome &outcome) { presenter.present(outcome); };
        env.statistics = &stats;
        env.analytics = &analytics;
        env.engine = &engine;
        // Read at the time of the call, so a test may change flags after make(); a key not in the
        // map gives 0.
        env.tuningFlag = [this](const QString &key) { return flags.value(key); };
        env.obfuscationWatch = [this](platform::CancellationToken token) -> QCoro::Task<> {
            ++watchesStarted;
            // Held in the coroutine's frame, so the registration lasts as long as the wait below.
            auto registration = std::make_shared<platform::CancelRegistration>();
            *registration = token.onCancel([this] { ++watchesCancelled; });
            co_await platform::sleepFor(std::chrono::hours(24), token, clock);
        };
        env.currentKeyIP = [this] { return keyIP; };
        env.pushGeoIPIfNeeded = [this] { ++geoPushes; };
        // Whether there is an answer is decided here, so healthAnswer must be set before make().
        // Its value is read at each check and may be switched later, but not emptied.
        if (healthAnswer) {
            env.checkExtensionHealth = [this]() -> QCoro::Task<bool> {
                ++healthChecks;
                co_return *healthAnswer;
            };
        }
        env.log = [this](SupportLog::Event event, const QString &line) {
            logLines << SupportLog::rawValue(event) + QLatin1Char(' ') + line;
        };
        return env;
    }

    tunnel::VPNManager &make()
    {
        // On a second call the new manager is built before the old one is destroyed, and
        // references from the earlier call become invalid.
        manager = std::make_unique<tunnel::VPNManager>(environment());
        settle();
        return *manager;
    }

    // A stored profile named like the application's, holding a configuration text.
    QString addProfile(const QString &name = QStringLiteral("Velmora"), bool withConfig = true)
    {
        platform::netext::StoredProfile p;
        p.localizedDescription = name;
        p.isEnabled = true;
        platform::netext::TunnelProviderProtocol proto;
        proto.providerBundleIdentifier = QString::fromLatin1(platform::netext::kProviderBundleIdentifier);
        proto.serverAddress = QStringLiteral("203.0.113.5");
        if (withConfig)
            proto.providerConfiguration = {
                {QStringLiteral("wgQuickConfig"),
                 QStringLiteral("[Interface]\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = 203.0.113.5:443")}};
        p.protocolConfiguration = proto;
        return ne.addProfile(p);
    }

    // Writes the debug value each time, so a call without it puts an earlier one back to 0.
    void softDelete(qint64 level, qint64 debug = 0)
    {
        group.setBool(QStringLiteral("iosFixes.everReceived"), true);
        group.setBool(QStringLiteral("iosFixes.iosFixedEnable"), true);
        group.setInt(QStringLiteral("iosFixes.keySoftDelete"), level);
        group.setInt(QStringLiteral("iosFixes.keySoftDeleteDebug"), debug);
    }

    // Moves the manual clock in steps, letting queued work run between them.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(100))
    {
        for (auto done = std::chrono::milliseconds(0); done < total; done += step) {
            // The last step is cut to what is left: 250 ms in steps of 100 moves 100, 100 and 50.
            // The step must be above zero or the loop would not end.
            clock.advance(std::min(step, total - done));
            settle();
        }
    }

    template <typename T> T run(QCoro::Task<T> task)
    {
        std::optional<T> result;
        // The lambda has a name because its coroutine reaches the captures through the lambda
        // object, which must outlive each suspension.
        auto waiter = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
        auto t = waiter();
        for (int i = 0; i < 200 && !result; ++i)
            settle();
        // The manual clock stands still here, so a task waiting on it ends up at this line.
        // Returning is no choice: the suspended coroutine still refers to this function's locals.
        if (!result) qFatal("task did not finish");
        return *result;
    }

    // Also moves the manual clock in steps of 100 ms while the task waits.
    void runTimed(QCoro::Task<> task)
    {
        // With 200 steps at most, the task has 20 s of manual time to finish.
        runWith(std::move(task), [this] { advance(std::chrono::milliseconds(100)); });
    }

    void run(QCoro::Task<> task)
    {
        runWith(std::move(task), [] { settle(); });
    }

    // Runs `step` (at most 200 times) until the task has finished.
    void runWith(QCoro::Task<> task, const std::function<void()> &step)
    {
        bool done = false;
        auto waiter = [&]() -> QCoro::Task<> {
            co_await std::move(task);
            done = true;
        };
        // The task starts at once and runs to its first suspension; one that never suspends needs
        // no step.
        auto t = waiter();
        for (int i = 0; i < 200 && !done; ++i)
            step();
        // A task that throws also ends here, since done is set only after a normal return.
        if (!done) qFatal("task did not finish");
    }
};
