/*
 * Runs SmartStatusEngine against scripted neighbours, so that hours of its behaviour can pass
 * without real waiting. A test sets the public fields of the fakes, hands the configuration over
 * with applyMain, reports the tunnel with connect and then moves time with runUntil. The fakes
 * sleep on the same ManualClock the engine gets as clock and scheduler, so a restart or probe
 * finishes only when that clock is advanced and the event loop has run. The fakes, the log
 * callback and the engine's signals write to one shared Timeline, which puts their effects in a
 * single order that a test can compare as text.
 */
#pragma once

// Fakes around SmartStatusEngine: the tunnel owner, telemetry, probes, the physical path and the
// activity source, all on one manual clock, and a fixture that writes everything the engine does
// into one timeline of "@<ms> <what>" lines.

#include "api/client/deviceclockcheck.h"
#include "api/models/apiresponse.h"
#include "health/dpiprobe.h"
#include "health/smartstatusengine.h"
#include "health/subscriptioncheck.h"
#include "platform/activity/processactivity.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"
#include "platform/notify/notificationhub.h"
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QSet>
#include <QtTest>

namespace enginetest {

using namespace health;
using platform::Duration;
using platform::ManualClock;

// The enum value is used directly as an index, so the names must stay in the order of the
// SmartStatusHealth enumerators. With seven names, only values 0 to 6 are in range; a new state
// needs its name here at the same position.
inline QString healthName(SmartStatusHealth h)
{
    static const char *names[] = {"none", "checking", "repairing", "rechecking", "refreshing", "protected", "problem"};
    return QString::fromLatin1(names[int(h)]);
}

// Needs both `clock` and `origin` set before the first add, since add dereferences the clock
// without a check.
struct Timeline {
    ManualClock *clock = nullptr;
    std::chrono::nanoseconds origin{};
    QStringList lines;
    void add(const QString &what)
    {
        // The cast drops fractions of a millisecond: 1250.9 ms after the origin is written as
        // "@1250".
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->continuous() - origin).count();
        // The text goes in last, so a "%1" inside `what` is kept as it is and not taken for a
        // place marker.
        lines << QStringLiteral("@%1 %2").arg(ms).arg(what);
    }
};

// A tunnel whose state is plain fields. The engine reads them through the hooks, and
// silentTunnelRestart changes them over simulated time just as a test may do by hand between
// steps.
class FakeVPN final : public SmartStatusVPNHooks {
public:
    FakeVPN(ManualClock &clock, Timeline &timeline) : m_clock(clock), m_timeline(timeline) {}

    bool connected = false;
    bool selfHeal = false;
    bool serverChange = false;
    quint64 bytes = 0;
    std::optional<QString> failStep;
    std::optional<RepairToken> token;
    // What a restart ends with, and whether the tunnel is up after a failed one.
    bool restartSucceeds = true;
    bool connectedAfterFailure = true;
    // Time from the end of the start delay to the outcome of a restart. The connect limit passed
    // by the engine is only logged, so a value above that limit does not make the restart time out
    // by itself.
    qint64 comeBackMs = 500;
    QList<RepairToken> tokens;

    bool isTunnelConnected() const override { return connected; }
    // What the application shows; follows the tunnel unless a test sets it.
    std::optional<bool> published;
    bool isPublishedConnected() const override { return published.value_or(connected); }
    bool selfHealInProgress() const override { return selfHeal; }
    bool isServerChangeInProgress() const override { return serverChange; }
    void setServerChangeInProgress(bool inProgress) override { serverChange = inProgress; }
    quint64 bytesReceived() const override { return bytes; }
    platform::netext::VPNStatus lastRawStatus() const override
    {
        // There is no state in between: during a restart the raw status is plainly Disconnected.
        return connected ? platform::netext::VPNStatus::Connected : platform::netext::VPNStatus::Disconnected;
    }
    std::optional<QString> lastRepairFailStep() const override { return failStep; }
    void invalidateRepairToken() override { token.reset(); }
    void applyRealStatus() override {}

    // Plays a restart in two sleeps, the requested delay and then comeBackMs, and checks after
    // each that the token is still its own. With a delay of 1000 and the default 500, the tunnel
    // drops at once and the result comes at 1500 ms. invalidateRepairToken during the first sleep
    // ends it with "precondition" and the tunnel left down; during the second it ends with
    // "connection", and connectedAfterFailure decides whether the tunnel is up.
    QCoro::Task<bool> silentTunnelRestart(RepairToken t, qint64 startDelayMs, qint64 connectTimeoutMs) override
    {
        m_timeline.add(QStringLiteral("restart delay=%1 limit=%2").arg(startDelayMs).arg(connectTimeoutMs));
        tokens << t;
        // A second restart during a running one is refused before anything is changed, so the
        // first keeps its token and its state. The refused call is still found in the timeline and
        // in `tokens`.
        if (selfHeal) {
            failStep = QStringLiteral("precondition");
            co_return false;
        }
        selfHeal = true;
        token = t;
        failStep.reset();
        connected = false;
        co_await platform::sleepFor(Duration(startDelayMs), {}, m_clock);
        bool ok = false;
        if (token != t) {
            failStep = QStringLiteral("precondition");
        } else {
            co_await platform::sleepFor(Duration(comeBackMs), {}, m_clock);
            ok = token == t && restartSucceeds;
            connected = ok || connectedAfterFailure;
            if (!ok) failStep = QStringLiteral("connection");
        }
        // Clears the token only if it is still this restart's, so that one set meanwhile is not
        // lost.
        if (token == t) token.reset();
        selfHeal = false;
        co_return ok;
    }

private:
    ManualClock &m_clock;
    Timeline &m_timeline;
};

class FakeTelemetry final : public TelemetrySource {
public:
    explicit FakeTelemetry(ManualClock &clock) : m_clock(clock) {}
    // What the tunnel answers now; none for no answer.
    std::function<std::optional<WGSnapshot>()> answer;
    // Counts requests that get no answer too, because it is raised before `answer` is looked at.
    int requests = 0;

    QCoro::Task<std::optional<WGSnapshot>> snapshot(qint64, platform::CancellationToken) override
    {
        ++requests;
        if (!answer) co_return std::nullopt;
        std::optional<WGSnapshot> s = answer();
        // Both stamps come from one clock reading, so the reply seems to take no time. They
        // overwrite whatever the `answer` function put there.
        if (s) s->sentAt = s->receivedAt = m_clock.continuous();
        co_return s;
    }

private:
    ManualClock &m_clock;
};

// One peer with these counters and a handshake `handshakeAgoMs` before now (0: never).
inline std::function<std::optional<WGSnapshot>()> counters(ManualClock &clock, qint64 rx, qint64 tx,
                                                           std::optional<qint64> handshakeAtMs)
{
    // The numbers are captured by value, so repeated calls report the same totals; to show traffic
    // moving, a test assigns a new function to `answer`. The totals repeat the single peer's
    // counters so that both views agree: rx 1000 and tx 200 give totalRx 1000 and totalTx 200. A
    // missing handshake becomes 0 in the peer and in the snapshot.
    return [&clock, rx, tx, handshakeAtMs]() -> std::optional<WGSnapshot> {
        WGSnapshot s;
        s.peers = {WGPeer{QStringLiteral("peer"), handshakeAtMs.value_or(0), rx, tx}};
        s.totalRx = rx;
        s.totalTx = tx;
        s.latestHandshakeMs = handshakeAtMs.value_or(0);
        Q_UNUSED(clock);
        return s;
    };
}

// Probes that take a set time and then give a set result. `running` covers both kinds and is
// lowered even when the sleep is cut short, so it returns to 0 once no probe is waiting.
class FakeProbes final : public ProbeRunner {
public:
    FakeProbes(ManualClock &clock, Timeline &timeline) : m_clock(clock), m_timeline(timeline) {}
    bool tunnelAnswer = true;
    qint64 tunnelMs = 300;
    qint64 bypassMs = 500;
    // (kind, foreign) -> result; unavailable when absent.
    QMap<std::pair<ProbeInterfaceKind, bool>, BypassProbeResult> bypass;
    int running = 0;

    QCoro::Task<bool> tunnelProbe(QList<QUrl>, qint64, platform::CancellationToken token) override
    {
        m_timeline.add(QStringLiteral("tunnel_probe"));
        ++running;
        const bool slept = co_await platform::sleepFor(Duration(tunnelMs), token, m_clock);
        --running;
        // A sleep that did not complete counts as no answer, even with tunnelAnswer set.
        co_return slept &&tunnelAnswer;
    }
    QCoro::Task<BypassProbeResult> bypassProbe(QList<QUrl> urls, qint64, QStringList, QMap<QString, QStringList>,
                                               ProbeInterfaceKind kind, platform::CancellationToken token) override
    {
        // The built-in Russian-side list is the only one the tests leave in place.
        const bool foreign = urls != SmartStatusPolicy::defaults().probeRuUrls;
        ++running;
        const bool slept = co_await platform::sleepFor(Duration(bypassMs), token, m_clock);
        --running;
        if (!slept) co_return BypassProbeResult::Dead;
        // The key needs both parts: an entry for {Wifi, false} answers the default list on Wi-Fi
        // only, and a foreign probe on the same interface still gets IfaceUnavailable.
        co_return bypass.value({kind, foreign}, BypassProbeResult::IfaceUnavailable);
    }

private:
    ManualClock &m_clock;
    Timeline &m_timeline;
};

class FakePath final : public PhysicalPathSource {
public:
    PhysicalPath path;
    QList<ProbeInterfaceKind> kinds{ProbeInterfaceKind::Wifi};
    std::function<void(const PhysicalPath &)> handler;
    bool started = false;

    FakePath()
    {
        path.status = PhysicalPathStatus::Satisfied;
        path.interfaceNames = {QStringLiteral("wlan0")};
        path.gateways = {QStringLiteral("192.168.1.1")};
    }
    PhysicalPath currentSnapshot() const override { return path; }
    void setOnChange(std::function<void(const PhysicalPath &)> h) override { handler = std::move(h); }
    void start() override { started = true; }
    void stop() override { started = false; }
    QList<ProbeInterfaceKind> availableKinds() const override { return kinds; }
    void change(const PhysicalPath &p)
    {
        // The path is stored before the handler runs, so a handler that calls currentSnapshot sees
        // the new one. The handler is called whether or not start was.
        path = p;
        if (handler) handler(p);
    }
};

class FakeActivities final : public platform::ProcessActivities {
public:
    QSet<Id> open;
    int begun = 0;
    Id begin(const QString &reason) override
    {
        // The lambda is needed because QCOMPARE leaves with a bare return, which a function
        // returning an Id cannot contain. A wrong reason marks the test as failed, and the
        // activity is still opened.
        [&] { QCOMPARE(reason, QStringLiteral("smartstatus.verify")); }();
        ++begun;
        open.insert(Id(begun));
        return Id(begun);
    }
    void end(Id id) override
    {
        // Fails the test for an id that was never given out or was already ended.
        [&] { QVERIFY(open.remove(id)); }();
    }
};

inline api::SmartStatusConfig enabledConfig()
{
    api::SmartStatusConfig c;
    c.enabled = true;
    return c;
}

// The engine with every neighbour faked; the tunnel starts down and the application active.
struct Fixture {
    // Declared first because the timeline's initializer reads it and the fakes keep references to
    // it; members are built in this order and destroyed in reverse.
    ManualClock clock;
    Timeline timeline{&clock, clock.continuous(), {}};
    platform::KeyValueStore defaults;
    platform::KeyValueStore group;
    platform::NotificationHub hub;
    api::DeviceClockCheck clockCheck{[] { return true; }, [] { return true; }};
    std::optional<api::APIResponse> response;
    bool active = true;
    int flushes = 0;
    QStringList posted;
    QList<ui::OverlayDialog> dialogs;
    FakeVPN vpn{clock, timeline};
    FakeTelemetry telemetry{clock};
    FakeProbes probes{clock, timeline};
    FakePath path;
    FakeActivities activities;
    // Stands before `subscription` and `dpi`, whose initializers use it.
    std::function<void(SupportLog::Event, const QString &)> logTo = [this](SupportLog::Event e, const QString &m) {
        timeline.add(SupportLog::rawValue(e) + QLatin1Char(' ') + m);
    };
    // Its dialogs go to the timeline only, while those the engine presents are also kept in
    // `dialogs`.
    SubscriptionCheck subscription{
        {&defaults, [this]() -> const std::optional<api::APIResponse> & { return response; }, &hub,
         [this](ui::OverlayDialog d) { timeline.add(QStringLiteral("dialog ") + d.id); }, &clock, &clock, logTo}};
    DpiProbe dpi{{nullptr, &group, &clock, logTo}};
    std::unique_ptr<SmartStatusEngine> engine;

    explicit Fixture(api::SmartStatusConfig config = enabledConfig(), bool honourDebug = true)
    {
        response.emplace();
        response->main.smartStatus = config;
        for (const char *name :
             {kSmartStatusReloadMain, kSmartStatusOpenSubscription, kSmartStatusToggleOn, kSmartStatusChangeServer})
            hub.observe(QString::fromLatin1(name), nullptr,
                        [this, name](const QVariantMap &) { posted << QString::fromLatin1(name); });
        SmartStatusEngine::Deps deps;
        deps.vpn = [this] { return &vpn; };
        deps.telemetry = &telemetry;
        deps.probes = &probes;
        deps.path = &path;
        deps.clock = &clock;
        deps.scheduler = &clock;
        deps.defaults = &defaults;
        deps.groupDefaults = &group;
        deps.appActive = [this] { return active; };
        // The return type is spelled out so that the lambda gives a reference to `response`;
        // without it the lambda would return a copy.
        deps.currentResponse = [this]() -> const std::optional<api::APIResponse> & { return response; };
        // Reads the clock on each call, so the response looks just received however far time has
        // moved.
        deps.responseReceivedAt = [this] { return std::optional<QDateTime>(clock.now()); };
        deps.subscription = &subscription;
        deps.dpi = &dpi;
        deps.clockCheck = &clockCheck;
        deps.hub = &hub;
        deps.activities = &activities;
        deps.present = [this](ui::OverlayDialog d) {
            timeline.add(QStringLiteral("dialog ") + d.id);
            dialogs << d;
        };
        deps.dismissDialog = [](const QString &) {};
        deps.toast = [this](const QString &text) { timeline.add(QStringLiteral("toast ") + text); };
        deps.log = logTo;
        deps.flushAppOpened = [this] { ++flushes; };
        deps.honourDebug = honourDebug;
        engine = std::make_unique<SmartStatusEngine>(deps);
        // The connections are made after construction, so signals sent from the engine's
        // constructor are not in the timeline. With the engine as context they end when it is
        // destroyed.
        QObject::connect(engine.get(), &SmartStatusEngine::healthChanged, engine.get(),
                         [this] { timeline.add(QStringLiteral("health ") + healthName(engine->health())); });
        QObject::connect(engine.get(), &SmartStatusEngine::diagnosisChanged, engine.get(), [this] {
            const auto d = engine->diagnosis();
            timeline.add(QStringLiteral("diagnosis ") + (d ? word(*d) : QStringLiteral("-")));
        });
    }

    ~Fixture()
    {
        // The engine goes first, while the fakes it points to still exist, and settle then runs
        // events left queued before those fakes are destroyed too.
        engine.reset();
        settle();
    }

    // Needs `response` to hold a value; an unset isActive is passed as false.
    void applyMain() { engine->applyMainConfig(response->main, response->main.isActive.value_or(false)); }

    void settle()
    {
        // Several passes, since handling one event can queue another. The clock does not move
        // here.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The rules that hold after every step.
    void checkInvariants()
    {
        QVERIFY2(engine->liveCycles() <= 1, qPrintable(QStringLiteral("%1 cycles").arg(engine->liveCycles())));
        QVERIFY(activities.open.size() <= 1);
        // An activity is open exactly while the engine's window is active, so a leaked or missing
        // one shows at the step where it happens.
        QCOMPARE(activities.open.size() == 1, engine->windowActive());
    }

    qint64 elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous() - timeline.origin).count();
    }

    // Runs the timeline up to `ms` after the start, in 50 ms steps.
    void runUntil(qint64 ms)
    {
        // `ms` counts from the timeline's origin, not from now: after runUntil(100), runUntil(220)
        // advances by 50, 50 and 20. A time already reached only settles the event loop, without
        // checking the invariants.
        settle();
        while (elapsedMs() < ms) {
            clock.advance(Duration(std::min<qint64>(50, ms - elapsedMs())));
            settle();
            checkInvariants();
        }
    }

    // The tunnel comes up; the manager reports it.
    void connect(bool userInitiated)
    {
        // Set before the report, so that an engine asking isTunnelConnected inside onConnected
        // finds the tunnel up.
        vpn.connected = true;
        engine->onConnected(userInitiated);
    }
};

} // namespace enginetest
