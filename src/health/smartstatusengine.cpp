#include "health/smartstatusengine.h"

#include "api/client/deviceclockcheck.h"
#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "health/dpiprobe.h"
#include "health/netprobe.h"
#include "health/physicalpathmonitor.h"
#include "health/subscriptioncheck.h"
#include "platform/activity/processactivity.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/taskgroup.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaytoast.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

namespace health {

Q_LOGGING_CATEGORY(lcEngine, "velmora.health", QtInfoMsg)

namespace {

using std::chrono::milliseconds;
using Kind = VerifyOutcome::Kind;

constexpr auto kRoutingModeKey = "routing.modeServicesActive";

SmartStatusEngine *g_shared = nullptr;

bool isStable(SmartStatusHealth h)
{
    return h == SmartStatusHealth::None || h == SmartStatusHealth::Protected || h == SmartStatusHealth::Problem;
}

bool isTransient(SmartStatusHealth h)
{
    return h == SmartStatusHealth::Checking || h == SmartStatusHealth::Rechecking || h == SmartStatusHealth::Refreshing;
}

platform::Duration atLeastOneMs(Instant d)
{
    const auto ms = std::chrono::ceil<milliseconds>(d);
    return ms < milliseconds(1) ? milliseconds(1) : ms;
}

SmartStatusVerdict verdictOf(SmartStatusDiagnosis diagnosis, const QString &ru, const QString &foreign,
                             const QString &detail, bool measured)
{
    return SmartStatusVerdict{diagnosis, ru, foreign, detail, measured};
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The word a verified window is logged with.
QString proofWord(VerifyProof proof, bool refreshing)
{
    switch (proof) {
    case VerifyProof::Telemetry:
        return refreshing ? QStringLiteral("resume") : QString();
    case VerifyProof::TunnelProbe:
        return refreshing ? QStringLiteral("resume") : QStringLiteral("tunnel_probe");
    case VerifyProof::HsProbe:
        return QStringLiteral("hs_probe");
    case VerifyProof::IdleProbe:
        return QStringLiteral("idle_probe");
    }
    return {};
}

// The probe through the tunnel, run beside the window; its answer lands in `result` unless the
// window ended first.
QCoro::Task<> runTunnelProbe(ProbeRunner *probes, QList<QUrl> urls, qint64 timeoutMs,
                             std::shared_ptr<std::optional<bool>> result, platform::CancellationToken token)
{
    const bool answered = co_await probes->tunnelProbe(std::move(urls), timeoutMs, token);
    if (!token.isCancelled()) *result = answered;
}

} // namespace

// --- Debug scenarios ---------------------------------------------------------------------------------

QString word(SmartStatusDebugScenario scenario)
{
    switch (scenario) {
    case SmartStatusDebugScenario::Repair:
        return QStringLiteral("repair");
    case SmartStatusDebugScenario::OurSide:
        return QStringLiteral("our_side");
    case SmartStatusDebugScenario::Whitelist:
        return QStringLiteral("whitelist");
    case SmartStatusDebugScenario::NoInternet:
        return QStringLiteral("no_internet");
    }
    return {};
}

std::optional<SmartStatusDebugScenario> debugScenarioFromWord(const QString &text)
{
    for (auto s : {SmartStatusDebugScenario::Repair, SmartStatusDebugScenario::OurSide,
                   SmartStatusDebugScenario::Whitelist, SmartStatusDebugScenario::NoInternet})
        if (word(s) == text) return s;
    return std::nullopt;
}

std::optional<DebugOverride> DebugOverride::fromConfig(const std::optional<api::SmartStatusDebugConfig> &config)
{
    if (!config) return std::nullopt;
    DebugOverride o;
    o.forceFailCount = std::max<qint64>(0, config->forceFailCount.value_or(0));
    o.forceInconclusiveCount = std::max<qint64>(0, config->forceInconclusiveCount.value_or(0));
    if (config->probeOverride && config->probeOverride->ru && config->probeOverride->foreign)
        o.probeOverride = ProbePair{*config->probeOverride->ru, *config->probeOverride->foreign};
    o.tunnelProbeOverride = config->tunnelProbeOverride;
    if (config->scenario) o.scenario = debugScenarioFromWord(config->scenario->trimmed().toLower());
    return o;
}

DebugOverride DebugOverride::armed(SmartStatusDebugScenario scenario, const SmartStatusPolicy &policy)
{
    DebugOverride o;
    o.forceFailCount = 1;
    switch (scenario) {
    case SmartStatusDebugScenario::Repair:
        o.probeOverride = ProbePair{true, true};
        break;
    case SmartStatusDebugScenario::OurSide:
        o.forceFailCount = std::max<qint64>(1, policy.repairAttempts + 1);
        o.probeOverride = ProbePair{true, true};
        break;
    case SmartStatusDebugScenario::Whitelist:
        o.probeOverride = ProbePair{true, false};
        break;
    case SmartStatusDebugScenario::NoInternet:
        o.probeOverride = ProbePair{false, false};
        break;
    }
    return o;
}

// --- The engine's window bookkeeping -------------------------------------------------------------------

struct SmartStatusEngine::WindowContext {
    std::optional<platform::ProcessActivities::Id> activity;
    // The running tunnel probe, cancelled when the window ends.
    std::optional<platform::CancellationSource> probe;
};

const QStringList &SmartStatusEngine::diagnosisDialogIDs()
{
    static const QStringList ids{QStringLiteral("smart_status_our_side"), QStringLiteral("smart_status_whitelist"),
                                 QStringLiteral("smart_status_no_internet"), QStringLiteral("smart_status_sub_expired"),
                                 QStringLiteral("smart_status_clock")};
    return ids;
}

SmartStatusEngine::SmartStatusEngine(Deps deps, QObject *parent) : QObject(parent), m_deps(std::move(deps))
{
    if (!m_deps.probes) m_ownProbes = std::make_unique<NetProbe>();
    if (!m_deps.path) m_ownPath = std::make_unique<PhysicalPathMonitor>();
    installClockObservers();
}

SmartStatusEngine::~SmartStatusEngine()
{
    // Tasks that resume from here on find the engine gone and end without touching it.
    m_life.reset();
    if (m_netChangeTask) std::exchange(m_netChangeTask, std::nullopt)->cancel();
    cancelCycle();
    if (m_pathMonitorRunning) {
        m_pathMonitorRunning = false;
        PhysicalPathSource &source = pathSource();
        source.setOnChange({});
        source.stop();
    }
    if (g_shared == this) g_shared = nullptr;
}

SmartStatusEngine &SmartStatusEngine::shared()
{
    if (!g_shared) {
        static SmartStatusEngine engine;
        g_shared = &engine;
    }
    return *g_shared;
}

void SmartStatusEngine::setShared(SmartStatusEngine *engine)
{
    g_shared = engine;
}

void SmartStatusEngine::setHomeVisible(bool visible)
{
    if (m_homeVisible == visible) return;
    m_homeVisible = visible;
    emit homeVisibleChanged();
}

QString SmartStatusEngine::statusText() const
{
    if (!m_policy) return {};
    return m_policy->statusText(m_health, m_diagnosis);
}

QString SmartStatusEngine::refreshOkText() const
{
    return m_policy ? m_policy->refreshOkText() : SmartStatusPolicy{}.refreshOkText();
}

PhysicalPath SmartStatusEngine::physicalPath() const
{
    return pathSource().currentSnapshot();
}

QList<ProbeInterfaceKind> SmartStatusEngine::physicalKinds() const
{
    return pathSource().availableKinds();
}

// --- Services -------------------------------------------------------------------------------------------

PhysicalPathSource &SmartStatusEngine::pathSource() const
{
    return m_deps.path ? *m_deps.path : *m_ownPath;
}

SmartStatusVPNHooks *SmartStatusEngine::vpn() const
{
    return m_deps.vpn ? m_deps.vpn() : nullptr;
}

bool SmartStatusEngine::tunnelConnected() const
{
    auto *v = vpn();
    return v && v->isTunnelConnected();
}

bool SmartStatusEngine::selfHealInProgress() const
{
    auto *v = vpn();
    return v && v->selfHealInProgress();
}

bool SmartStatusEngine::serverChangeInProgress() const
{
    auto *v = vpn();
    return v && v->isServerChangeInProgress();
}

bool SmartStatusEngine::appActive() const
{
    if (m_deps.appActive) return m_deps.appActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

const platform::Clock &SmartStatusEngine::clock() const
{
    return m_deps.clock ? *m_deps.clock : platform::Clock::shared();
}

platform::Scheduler &SmartStatusEngine::scheduler() const
{
    return m_deps.scheduler ? *m_deps.scheduler : platform::Scheduler::shared();
}

platform::KeyValueStore &SmartStatusEngine::defaults() const
{
    return m_deps.defaults ? *m_deps.defaults : platform::KeyValueStore::standard();
}

platform::KeyValueStore &SmartStatusEngine::groupDefaults() const
{
    return m_deps.groupDefaults ? *m_deps.groupDefaults : platform::KeyValueStore::group();
}

const std::optional<api::APIResponse> &SmartStatusEngine::currentResponse() const
{
    if (m_deps.currentResponse) return m_deps.currentResponse();
    return api::NetworkService::shared().currentResponse();
}

SubscriptionCheck &SmartStatusEngine::subscription() const
{
    return m_deps.subscription ? *m_deps.subscription : SubscriptionCheck::shared();
}

DpiProbe &SmartStatusEngine::dpi() const
{
    return m_deps.dpi ? *m_deps.dpi : DpiProbe::shared();
}

api::DeviceClockCheck &SmartStatusEngine::clockCheck() const
{
    return m_deps.clockCheck ? *m_deps.clockCheck : api::DeviceClockCheck::shared();
}

platform::NotificationHub &SmartStatusEngine::hub() const
{
    return m_deps.hub ? *m_deps.hub : platform::NotificationHub::shared();
}

platform::ProcessActivities &SmartStatusEngine::activities() const
{
    return m_deps.activities ? *m_deps.activities : platform::ProcessActivities::shared();
}

void SmartStatusEngine::present(ui::OverlayDialog dialog)
{
    if (m_deps.present)
        m_deps.present(std::move(dialog));
    else
        ui::OverlayCenter::shared().present(std::move(dialog));
}

void SmartStatusEngine::dismissDialog(const QString &id)
{
    if (m_deps.dismissDialog)
        m_deps.dismissDialog(id);
    else
        ui::OverlayCenter::shared().dismissDialog(id);
}

void SmartStatusEngine::toast(const QString &text)
{
    if (m_deps.toast)
        m_deps.toast(text);
    else
        ui::OverlayCenter::shared().show(ui::OverlayToast::info(text));
}

void SmartStatusEngine::log(SupportLog::Event event, const QString &message)
{
    if (m_deps.log)
        m_deps.log(event, message);
    else
        SupportLog::log(event, message);
}

void SmartStatusEngine::flushAppOpened()
{
    if (networkServiceActive()) return;
    if (m_deps.flushAppOpened)
        m_deps.flushAppOpened();
    else
        AnalyticsManager::shared().flushPendingAppOpened();
}

bool SmartStatusEngine::networkServiceActive() const
{
    const auto &r = currentResponse();
    return r && r->main.isActive.value_or(false);
}

Instant SmartStatusEngine::now() const
{
    return clock().continuous();
}

SmartStatusStamp SmartStatusEngine::nowStamp() const
{
    return SmartStatusStamp{clock().now(), clock().continuous()};
}

// --- State and cycle -------------------------------------------------------------------------------------

void SmartStatusEngine::setHealth(SmartStatusHealth health)
{
    if (m_health != health) {
        m_health = health;
        emit healthChanged();
        if (health == SmartStatusHealth::None || health == SmartStatusHealth::Protected)
            for (const QString &id : diagnosisDialogIDs())
                dismissDialog(id);
    }
    if (isStable(health)) m_lastStableHealth = health;
}

void SmartStatusEngine::setDiagnosis(std::optional<SmartStatusDiagnosis> diagnosis)
{
    if (m_diagnosis == diagnosis) return;
    m_diagnosis = diagnosis;
    emit diagnosisChanged();
}

void SmartStatusEngine::startCycle(bool userInitiated, bool keepAttempts, bool fresh, bool quiet, bool coldStart,
                                   bool resume)
{
    refreshPolicyFromResponse();
    if (!m_policy) return;
    if (!tunnelConnected() || selfHealInProgress()) return;
    if (!keepAttempts) {
        m_repairAttempt = 0;
        m_repairArmedByResume = false;
        m_userInitiated = userInitiated;
        m_backgrounded = false;
        m_coldStart = coldStart;
        m_successHapticFired = false;
        m_suppressSuccessHaptic = false;
    }
    m_recheckOnResume = false;
    PhysicalPathSource &source = pathSource();
    if (!fresh) {
        const PhysicalPath snapshot = source.currentSnapshot();
        if ((snapshot.status != PhysicalPathStatus::Satisfied && source.availableKinds().isEmpty()) || !m_lastSeenPath)
            m_networkChangedAt = nowStamp();
    }
    if (!m_lastSeenPath) m_lastSeenPath = source.currentSnapshot();
    if (m_netChangeTask) std::exchange(m_netChangeTask, std::nullopt)->cancel();
    cancelCycle();

    const int id = ++m_cycleID;
    m_cycleRunning = true;
    if (!quiet)
        setHealth(resume ? SmartStatusHealth::Refreshing
                         : (m_repairAttempt > 0 ? SmartStatusHealth::Rechecking : SmartStatusHealth::Checking));

    m_cycleTask.emplace();
    const platform::CancellationToken token = m_cycleTask->token();
    const std::weak_ptr<int> life = m_life;
    const SmartStatusPolicy policy = *m_policy;
    platform::startTask(this, [this, life, policy, fresh, quiet, resume, token, id]() -> QCoro::Task<> {
        if (life.expired()) co_return;
        co_await runCycle(policy, fresh, quiet, resume, token);
        if (life.expired()) co_return;
        if (m_cycleID == id) {
            m_cycleRunning = false;
            m_cycleTask.reset();
        }
    });
}

void SmartStatusEngine::cancelCycle()
{
    // Taken out first: the cancelled task may resume inside cancel() and end the cycle's bookkeeping.
    if (m_cycleTask) std::exchange(m_cycleTask, std::nullopt)->cancel();
    m_cycleRunning = false;
    if (m_activeWindow) endWindow(m_activeWindow);
}

QCoro::Task<> SmartStatusEngine::runCycle(SmartStatusPolicy policy, bool fresh, bool quiet, bool resume,
                                          platform::CancellationToken token)
{
    const std::weak_ptr<int> life = m_life;
    struct LiveMark {
        std::shared_ptr<int> count;
        ~LiveMark() { --*count; }
    };
    ++*m_liveCycles;
    const LiveMark mark{m_liveCycles};
    auto over = [&] { return life.expired() || token.isCancelled(); };
    bool retriedInBackground = false;
    if (token.isCancelled()) co_return;
    VerifyOutcome outcome = co_await verifyWindow(fresh, quiet, resume, policy, token);

    for (;;) {
        if (over()) co_return;
        const auto [acted, promoted] = promote(outcome);
        qint64 waitMs = policy.monitorIntervalMs;
        bool keepRetried = false;
        std::optional<SmartStatusVerdict> verdict;
        bool giveUp = false;

        switch (acted.kind) {
        case Kind::Verified:
            markVerified(*acted.proof);
            break;
        case Kind::Inconclusive:
            if (m_diagnosis) {
                if (m_health != SmartStatusHealth::Protected && m_health != SmartStatusHealth::Problem)
                    setHealth(SmartStatusHealth::None);
            } else {
                setHealth(SmartStatusHealth::Protected);
            }
            break;
        case Kind::Aborted:
            if (*acted.reason == VerifyAbortReason::StateLost) {
                setHealth(SmartStatusHealth::None);
                m_recheckOnResume = true;
            } else {
                setHealth(m_lastStableHealth);
                if (appActive() && tunnelConnected() && !selfHealInProgress())
                    startCycle(false, true, false, true, false, false);
                else
                    m_recheckOnResume = true;
            }
            co_return;
        case Kind::FailedRx:
            verdict = co_await runDiagnosis(policy, token);
            if (over() || !verdict) co_return;
            if (verdict->diagnosis == SmartStatusDiagnosis::OurSide) {
                m_lastDiagnosis.reset();
                setDiagnosis(std::nullopt);
                if (verdict->measured) {
                    m_lastVerifiedAt = nowStamp();
                    if (hasFreshHandshakeProof(policy))
                        markVerified(VerifyProof::HsProbe);
                    else
                        setHealth(SmartStatusHealth::None);
                } else {
                    setHealth(SmartStatusHealth::None);
                }
            } else {
                publishDiagnosis(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
            }
            break;
        case Kind::Failed:
            verdict = co_await runDiagnosis(policy, token);
            if (over() || !verdict) co_return;
            if (verdict->diagnosis != SmartStatusDiagnosis::OurSide) {
                if (verdict->diagnosis != SmartStatusDiagnosis::NoInternet) dpi().run(QStringLiteral("verdict"));
                publishDiagnosis(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
                keepRetried = true;
                break;
            }
            // The fault looks like ours: repair, retry once in the background, or give up.
            if (m_backgrounded && promoted) {
                m_lastDiagnosis.reset();
                setDiagnosis(std::nullopt);
                bool proven = false;
                if (verdict->measured) {
                    m_lastVerifiedAt = nowStamp();
                    if (hasFreshHandshakeProof(policy)) {
                        markVerified(VerifyProof::IdleProbe);
                        proven = true;
                    }
                }
                if (!proven && m_health != SmartStatusHealth::Protected) setHealth(SmartStatusHealth::None);
                keepRetried = true;
                break;
            }
            if (m_backgrounded) {
                if (retriedInBackground) {
                    giveUp = true;
                } else {
                    retriedInBackground = true;
                    outcome = co_await verifyWindow(false, true, false, policy, token);
                    continue;
                }
            } else if (m_repairAttempt < policy.repairAttempts && appActive() && !serverChangeInProgress() &&
                       tunnelConnected()) {
                ++m_repairAttempt;
                const qint64 attempt = m_repairAttempt;
                log(SupportLog::Event::VpnRepair, QStringLiteral("n=") + QString::number(attempt) +
                                                      (m_repairArmedByResume ? QStringLiteral(" resume") : QString()));
                flushAppOpened();
                const bool repaired = co_await silentRepair(policy);
                if (life.expired()) co_return;
                if (!repaired) {
                    QString line = QStringLiteral("n=") + QString::number(attempt) + QStringLiteral(" fail");
                    if (auto *v = vpn())
                        if (const auto step = v->lastRepairFailStep()) line += QLatin1Char(' ') + *step;
                    log(SupportLog::Event::VpnRepair, line);
                }
                if (token.isCancelled()) co_return;
                if (m_pendingReset) {
                    const SmartStatusResetReason reason = *std::exchange(m_pendingReset, std::nullopt);
                    resetHealth(reason);
                    co_return;
                }
                if (!appActive()) {
                    setHealth(SmartStatusHealth::None);
                    m_recheckOnResume = true;
                    co_return;
                }
                if (repaired) {
                    m_recheckOnResume = false;
                    retriedInBackground = false;
                    outcome = co_await verifyWindow(true, false, false, policy, token);
                    continue;
                }
                if (!tunnelConnected()) {
                    setHealth(SmartStatusHealth::None);
                    co_return;
                }
                publishDiagnosis(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
                break;
            } else {
                giveUp = true;
            }
            if (giveUp) {
                dpi().run(QStringLiteral("verdict"));
                publishDiagnosis(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
            }
            break;
        }

        const bool waited = co_await waitWhileConnected(waitMs, token);
        if (over() || !waited) co_return;
        if (!keepRetried) retriedInBackground = false;
        outcome = co_await verifyWindow(false, true, false, policy, token);
    }
}

// --- Verification window -------------------------------------------------------------------------------

void SmartStatusEngine::logVerifyFail(const QString &detail)
{
    if (m_health == SmartStatusHealth::Problem) return;
    log(SupportLog::Event::VpnVerifyFail, detail);
    flushAppOpened();
}

std::optional<VerifyAbortReason> SmartStatusEngine::checkAbort(Instant lastTick, Instant maxGap) const
{
    if (!tunnelConnected()) return VerifyAbortReason::StateLost;
    if (m_backgroundEnteredAt && now() >= *m_backgroundEnteredAt + kBackgroundExpiry) return VerifyAbortReason::Expired;
    if (now() - lastTick > maxGap)
        return appActive() ? VerifyAbortReason::GapForeground : VerifyAbortReason::GapBackground;
    return std::nullopt;
}

void SmartStatusEngine::endWindow(const std::shared_ptr<WindowContext> &window)
{
    if (!window) return;
    const std::shared_ptr<WindowContext> keep = window;
    if (keep->probe) std::exchange(keep->probe, std::nullopt)->cancel();
    if (keep->activity) activities().end(*std::exchange(keep->activity, std::nullopt));
    if (m_activeWindow == keep) m_activeWindow.reset();
}

QCoro::Task<VerifyOutcome> SmartStatusEngine::verifyWindow(bool fresh, bool quiet, bool resume,
                                                           const SmartStatusPolicy &policyRef,
                                                           platform::CancellationToken token)
{
    const SmartStatusPolicy policy = policyRef;
    const std::weak_ptr<int> life = m_life;
    if (!quiet)
        setHealth(resume ? SmartStatusHealth::Refreshing
                         : (m_repairAttempt > 0 ? SmartStatusHealth::Rechecking : SmartStatusHealth::Checking));

    // A forced outcome of the debug override: no telemetry, no activity.
    if (m_debug && (m_debug->forceFailCount > 0 || m_debug->forceInconclusiveCount > 0)) {
        const bool forcedFail = m_debug->forceFailCount > 0;
        if (forcedFail)
            --m_debug->forceFailCount;
        else
            --m_debug->forceInconclusiveCount;
        const platform::Duration wait = kDebugWait + milliseconds(forcedFail && fresh ? policy.verifyDelayMs : 0);
        co_await platform::sleepFor(wait, token, scheduler());
        if (life.expired() || token.isCancelled()) co_return VerifyOutcome::aborted(VerifyAbortReason::StateLost);
        if (!appActive()) m_backgrounded = true;
        if (!forcedFail) co_return VerifyOutcome::inconclusive();
        logVerifyFail(QStringLiteral("debug_forced"));
        co_return VerifyOutcome::failed(QStringLiteral("debug_forced"));
    }

    if (m_activeWindow) endWindow(m_activeWindow);
    const auto window = std::make_shared<WindowContext>();
    m_activeWindow = window;
    window->activity = activities().begin(QString::fromLatin1(kActivityReason));

    const QDateTime startDate = clock().now();
    const Instant start = now();
    const Instant measureStart = start + milliseconds(fresh ? policy.verifyDelayMs : 0);
    const Instant deadline = measureStart + milliseconds(policy.verifyWindowMs);
    const Instant midpoint = measureStart + milliseconds(policy.verifyWindowMs / 2);
    std::optional<Instant> failFastAt;
    if (fresh && policy.verifyFailFastMs >= 1) failFastAt = measureStart + milliseconds(policy.verifyFailFastMs);
    const Instant maxGap =
        milliseconds(std::max<qint64>(policy.pollIntervalMs + policy.telemetryTimeoutMs + 2000, 5000));

    const qint64 storedMode = groupDefaults().intValue(QString::fromLatin1(kRoutingModeKey)).value_or(0);
    const bool requireRx = policy.requireRxModes.contains(SmartStatusPolicy::engineMode(storedMode));
    const bool probeTunnel = policy.shouldProbeTunnel(storedMode);
    const quint64 bytesAtStart = vpn() ? vpn()->bytesReceived() : 0;
    const auto slot = std::make_shared<std::optional<bool>>();
    Instant lastTick = start;
    bool launched = false;
    std::optional<Instant> launchedAt;

    int polls = 0;
    int noDataPolls = 0;
    bool haveData = false;
    qint64 baseRx = 0, baseTx = 0, lastRx = 0, lastTx = 0, lastHandshake = 0;

    // The handshake is judged against the lookback threshold in a fresh window, the stale one in a
    // recheck; a handshake before the last network change proves nothing.
    const double cutoff = [&] {
        double c = double(startDate.toMSecsSinceEpoch()) / 1000.0 -
                   double(fresh ? policy.handshakeLookbackMs : policy.handshakeStaleMs) / 1000.0;
        if (m_networkChangedAt) c = std::max(c, double(m_networkChangedAt->date.toMSecsSinceEpoch()) / 1000.0);
        return c;
    }();
    auto handshakeFresh = [&] { return lastHandshake > 0 && double(lastHandshake) / 1000.0 >= cutoff; };
    auto handshakeWord = [&] {
        if (lastHandshake == 0) return QStringLiteral("none");
        return handshakeFresh() ? QStringLiteral("fresh") : QStringLiteral("stale");
    };
    auto finish = [&](VerifyOutcome outcome) {
        endWindow(window);
        return outcome;
    };
    auto probeFailure = [&] {
        const QString detail = (fresh ? QStringLiteral("hs=") : QStringLiteral("recheck hs=")) + handshakeWord() +
                               QStringLiteral(" rx=") + QString::number(lastRx) + QStringLiteral(" tunnel_probe_fail");
        logVerifyFail(detail);
        return finish(VerifyOutcome::failed(detail));
    };
    auto launchProbe = [&] {
        launchedAt = now();
        if (m_debug && m_debug->tunnelProbeOverride) {
            *slot = *std::exchange(m_debug->tunnelProbeOverride, std::nullopt);
        } else {
            window->probe.emplace();
            ProbeRunner *probes = m_deps.probes ? m_deps.probes : m_ownProbes.get();
            runTunnelProbe(probes, policy.probeTunnelUrls, policy.probeTunnelTimeoutMs, slot, window->probe->token());
        }
        launched = true;
    };
    auto stateLost = [&] {
        if (life.expired()) return VerifyOutcome::aborted(VerifyAbortReason::StateLost);
        return finish(VerifyOutcome::aborted(VerifyAbortReason::StateLost));
    };

    if (now() >= deadline) {
        if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
        co_return finish(VerifyOutcome::inconclusive());
    }
    if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
    lastTick = now();

    for (;;) {
        std::optional<WGSnapshot> snapshot;
        if (m_deps.telemetry) snapshot = co_await m_deps.telemetry->snapshot(policy.telemetryTimeoutMs, token);
        if (life.expired() || token.isCancelled()) co_return stateLost();
        ++polls;
        if (!snapshot) {
            ++noDataPolls;
        } else if (!snapshot->peers.isEmpty()) {
            if (!haveData) {
                baseRx = snapshot->totalRx;
                baseTx = snapshot->totalTx;
                haveData = true;
            }
            if (snapshot->latestHandshakeMs >= 1)
                m_lastSeenHs = SmartStatusStamp{QDateTime::fromMSecsSinceEpoch(snapshot->latestHandshakeMs, Qt::UTC),
                                                snapshot->receivedAt};
            lastRx = snapshot->totalRx;
            lastTx = snapshot->totalTx;
            lastHandshake = snapshot->latestHandshakeMs;
        }
        const bool active = probeTunnel && appActive();
        bool toEnd = false;
        if (fresh) {
            if (handshakeFresh() && (!requireRx || lastRx >= policy.rxMinBytes))
                co_return finish(VerifyOutcome::verified(VerifyProof::Telemetry));
            if (handshakeFresh() && now() >= measureStart && !launched && active) launchProbe();
            if (failFastAt && lastHandshake == 0 && noDataPolls < polls && now() >= *failFastAt) toEnd = true;
        } else {
            if (haveData && lastRx - baseRx >= policy.rxMinBytes)
                co_return finish(VerifyOutcome::verified(VerifyProof::Telemetry));
            if (!launched && active && now() >= midpoint &&
                ((haveData && lastTx - baseTx < policy.rxMinBytes) || (!haveData && policy.rxMinBytes > 0)))
                launchProbe();
        }
        if (toEnd) break;

        if (*slot == true) co_return finish(VerifyOutcome::verified(VerifyProof::TunnelProbe));
        if (*slot == false) co_return probeFailure();
        if (launched) {
            const Instant nextPoll = now() + milliseconds(policy.pollIntervalMs);
            for (;;) {
                if (*slot == true) co_return finish(VerifyOutcome::verified(VerifyProof::TunnelProbe));
                if (*slot == false) co_return probeFailure();
                if (now() >= nextPoll) break;
                co_await platform::sleepFor(std::min(atLeastOneMs(nextPoll - now()), platform::Duration(100)), token,
                                            scheduler());
                if (life.expired() || token.isCancelled()) co_return stateLost();
            }
        } else {
            co_await platform::sleepFor(platform::Duration(policy.pollIntervalMs), token, scheduler());
            if (life.expired() || token.isCancelled()) co_return stateLost();
        }
        if (now() >= deadline) break;
        if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
        lastTick = now();
    }

    // Window end.
    if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
    if (launched && !slot->has_value()) {
        const Instant until = launchedAt.value_or(now()) + milliseconds(policy.probeTunnelTimeoutMs + 200);
        while (!slot->has_value() && now() < until) {
            lastTick = now();
            co_await platform::sleepFor(platform::Duration(200), token, scheduler());
            if (life.expired() || token.isCancelled()) co_return stateLost();
            if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
        }
    }

    if (*slot == true) co_return finish(VerifyOutcome::verified(VerifyProof::TunnelProbe));
    if (*slot == false) co_return probeFailure();
    if (polls == 0) co_return finish(VerifyOutcome::inconclusive());
    if (noDataPolls == polls) {
        if (fresh) {
            logVerifyFail(QStringLiteral("hs=nodata"));
            co_return finish(VerifyOutcome::failed(QStringLiteral("hs=nodata")));
        }
        if (polls < 3) co_return finish(VerifyOutcome::inconclusive());
        if (vpn() && vpn()->bytesReceived() > bytesAtStart) co_return finish(VerifyOutcome::inconclusive());
        const PhysicalPathSource &source = pathSource();
        if (source.currentSnapshot().status == PhysicalPathStatus::Satisfied) {
            logVerifyFail(QStringLiteral("recheck hs=nodata rx=0"));
            co_return finish(VerifyOutcome::failed(QStringLiteral("hs=nodata rx=0")));
        }
        logVerifyFail(QStringLiteral("recheck hs=nodata"));
        co_return finish(VerifyOutcome::failed(QStringLiteral("hs=nodata")));
    }
    if (fresh) {
        const QString detail =
            QStringLiteral("hs=") + handshakeWord() + QStringLiteral(" rx=") + QString::number(lastRx);
        logVerifyFail(detail);
        if (lastHandshake >= 1 && handshakeFresh()) co_return finish(VerifyOutcome::failedRx());
        co_return finish(VerifyOutcome::failed(detail));
    }
    const qint64 rxGrowth = lastRx - baseRx;
    if (haveData && rxGrowth >= policy.rxMinBytes) co_return finish(VerifyOutcome::verified(VerifyProof::Telemetry));
    if (!haveData && policy.rxMinBytes >= 1) co_return finish(VerifyOutcome::inconclusive());
    if (haveData && lastTx - baseTx < policy.rxMinBytes) co_return finish(VerifyOutcome::inconclusive());
    if (haveData && rxGrowth >= 1)
        co_return finish(lastHandshake >= 1 && handshakeFresh() ? VerifyOutcome::verified(VerifyProof::Telemetry)
                                                                : VerifyOutcome::inconclusive());
    const QString detail =
        QStringLiteral("recheck hs=") + handshakeWord() + QStringLiteral(" rx=") + QString::number(lastRx);
    logVerifyFail(detail);
    co_return finish(VerifyOutcome::failed(detail));
}

// --- Diagnosis ------------------------------------------------------------------------------------------

QCoro::Task<bool> SmartStatusEngine::waitWhileConnected(qint64 ms, platform::CancellationToken token)
{
    if (ms < 1) co_return false;
    const std::weak_ptr<int> life = m_life;
    const Instant deadline = now() + milliseconds(ms);
    for (;;) {
        const platform::Duration slice = std::min(atLeastOneMs(deadline - now()), platform::Duration(5000));
        co_await platform::sleepFor(slice, token, scheduler());
        if (life.expired() || token.isCancelled()) co_return false;
        if (!tunnelConnected()) co_return false;
        if (!appActive()) {
            m_backgrounded = true;
            m_recheckOnResume = true;
            co_return false;
        }
        if (now() >= deadline) break;
    }
    co_return tunnelConnected() && !token.isCancelled();
}

QCoro::Task<std::optional<SmartStatusVerdict>> SmartStatusEngine::runDiagnosis(SmartStatusPolicy policy,
                                                                               platform::CancellationToken token)
{
    if (!appActive()) {
        m_recheckOnResume = true;
        setHealth(m_lastStableHealth);
        co_return std::nullopt;
    }
    if (serverChangeInProgress()) {
        m_pendingRecheckAfterServerChange = true;
        setHealth(m_lastStableHealth);
        co_return std::nullopt;
    }
    const std::weak_ptr<int> life = m_life;
    const int epoch = m_backgroundEpoch;
    SmartStatusVerdict verdict = co_await diagnose(policy, token);
    if (life.expired() || token.isCancelled()) co_return std::nullopt;
    if (!tunnelConnected()) {
        setHealth(SmartStatusHealth::None);
        co_return std::nullopt;
    }
    if (!appActive() || epoch != m_backgroundEpoch) {
        m_recheckOnResume = true;
        setHealth(m_lastStableHealth);
        co_return std::nullopt;
    }
    co_return verdict;
}

SmartStatusDiagnosis SmartStatusEngine::expiryChoice(const SmartStatusPolicy &policy) const
{
    return subscription().subLooksExpired(policy) ? SmartStatusDiagnosis::SubExpired : SmartStatusDiagnosis::OurSide;
}

QCoro::Task<SmartStatusVerdict> SmartStatusEngine::diagnose(SmartStatusPolicy policy, platform::CancellationToken token)
{
    if (m_debug && m_debug->probeOverride) {
        const DebugOverride::ProbePair pair = *std::exchange(m_debug->probeOverride, std::nullopt);
        SmartStatusVerdict v;
        v.diagnosis = pair.foreign ? expiryChoice(policy)
                                   : (pair.ru ? SmartStatusDiagnosis::Whitelist : SmartStatusDiagnosis::NoInternet);
        v.ruText = boolText(pair.ru);
        v.foreignText = boolText(pair.foreign);
        v.measured = true;
        co_return v;
    }

    const PhysicalPathSource &source = pathSource();
    const bool satisfied = source.currentSnapshot().status == PhysicalPathStatus::Satisfied;
    QList<ProbeInterfaceKind> kinds = source.availableKinds();
    const QString pathText = satisfied ? QString() : QStringLiteral(" path=unsatisfied");
    const QString unknown = QStringLiteral("?");

    if (!policy.probeBypassEnabled) {
        if (!satisfied && kinds.isEmpty())
            co_return verdictOf(SmartStatusDiagnosis::NoInternet, boolText(false), boolText(false),
                                QStringLiteral(" iface=none") + pathText, true);
        co_return verdictOf(expiryChoice(policy), unknown, unknown, QStringLiteral(" bypass=off") + pathText, false);
    }

    const std::weak_ptr<int> life = m_life;
    if (kinds.isEmpty()) kinds = {ProbeInterfaceKind::Wifi, ProbeInterfaceKind::Cellular, ProbeInterfaceKind::Wired};
    ProbeRunner *probes = m_deps.probes ? m_deps.probes : m_ownProbes.get();
    for (const ProbeInterfaceKind kind : kinds) {
        if (token.isCancelled()) break;
        using Tagged = std::pair<bool, BypassProbeResult>; // (foreign, result)
        auto probe = [probes, policy, kind](bool foreign) -> platform::ChildTask<Tagged> {
            return [probes, policy, kind, foreign](platform::CancellationToken t) -> QCoro::Task<Tagged> {
                const BypassProbeResult r = co_await probes->bypassProbe(
                    foreign ? policy.probeForeignUrls : policy.probeRuUrls, policy.probeTimeoutMs,
                    policy.probeBypassDns, policy.probeBypassPins, kind, t);
                const Tagged tagged(foreign, r);
                co_return tagged;
            };
        };
        BypassProbeResult ru = BypassProbeResult::IfaceUnavailable;
        BypassProbeResult foreign = BypassProbeResult::IfaceUnavailable;
        QList<platform::ChildTask<Tagged>> pair;
        pair << probe(false) << probe(true);
        co_await platform::runChildren<Tagged>(std::move(pair), token, [&](const Tagged &t) {
            (t.first ? foreign : ru) = t.second;
            return false;
        });
        if (life.expired() || token.isCancelled()) break;
        if (ru == BypassProbeResult::IfaceUnavailable && foreign == BypassProbeResult::IfaceUnavailable) continue;
        SmartStatusVerdict v;
        v.ruText = boolText(ru == BypassProbeResult::Alive);
        v.foreignText = boolText(foreign == BypassProbeResult::Alive);
        v.detail = QStringLiteral(" iface=") + word(kind) + pathText;
        v.measured = true;
        if (foreign == BypassProbeResult::Alive)
            v.diagnosis = expiryChoice(policy);
        else if (ru == BypassProbeResult::Alive)
            v.diagnosis = SmartStatusDiagnosis::Whitelist;
        else
            v.diagnosis = SmartStatusDiagnosis::NoInternet;
        co_return v;
    }
    if (life.expired()) co_return SmartStatusVerdict();
    const QString none = QStringLiteral(" iface=none");
    if (!satisfied)
        co_return verdictOf(SmartStatusDiagnosis::NoInternet, boolText(false), boolText(false),
                            none + QStringLiteral(" path=unsatisfied"), true);
    co_return verdictOf(expiryChoice(policy), unknown, unknown, none + QStringLiteral(" bypass=off"), false);
}

void SmartStatusEngine::publishDiagnosis(const SmartStatusVerdict &verdict, const SmartStatusPolicy &policy)
{
    if (m_debug) {
        m_debug->forceFailCount = 0;
        m_debug->forceInconclusiveCount = 0;
        m_debug->probeOverride.reset();
        m_debug->tunnelProbeOverride.reset();
    }
    const std::optional<SmartStatusDiagnosis> previous = m_lastDiagnosis;
    m_lastDiagnosis = verdict.diagnosis;
    setDiagnosis(verdict.diagnosis);
    setHealth(SmartStatusHealth::Problem);
    if (previous != verdict.diagnosis) {
        log(SupportLog::Event::VpnDiagnosis, word(verdict.diagnosis) + QStringLiteral(" ru=") + verdict.ruText +
                                                 QStringLiteral(" foreign=") + verdict.foreignText + verdict.detail);
        flushAppOpened();
    }
    offerDiagnosisDialog(verdict.diagnosis, policy);
}

bool SmartStatusEngine::hasFreshHandshakeProof(const SmartStatusPolicy &policy) const
{
    if (!m_lastSeenHs) return false;
    const qint64 age = m_lastSeenHs->date.msecsTo(clock().now());
    if (age < 0 || age > policy.hsProofAgeMs) return false;
    return !m_networkChangedAt || m_lastSeenHs->date >= m_networkChangedAt->date;
}

// --- Silent repair ----------------------------------------------------------------------------------------

QCoro::Task<bool> SmartStatusEngine::silentRepair(SmartStatusPolicy policy)
{
    setHealth(SmartStatusHealth::Repairing);
    SmartStatusVPNHooks *v = vpn();
    if (!v) co_return false;
    // The restart is the tunnel owner's: cancelling the cycle does not stop it, only the token does.
    const bool ok =
        co_await v->silentTunnelRestart(RepairToken::make(), policy.repairDelayMs, policy.repairConnectTimeoutMs);
    co_return ok;
}

// --- Promotion and verified handling -------------------------------------------------------------------

std::pair<VerifyOutcome, bool> SmartStatusEngine::promote(const VerifyOutcome &outcome) const
{
    if (outcome.kind != Kind::Inconclusive) return {outcome, false};
    if (m_lastDiagnosis) return {VerifyOutcome::failed(QStringLiteral("promoted verdict")), true};
    if (m_lastVerifiedAt && m_networkChangedAt && m_networkChangedAt->instant > m_lastVerifiedAt->instant)
        return {VerifyOutcome::failed(QStringLiteral("promoted network_changed")), true};
    if (!m_lastVerifiedAt) return {VerifyOutcome::failedRx(), false};
    return {outcome, false};
}

void SmartStatusEngine::markVerified(VerifyProof proof)
{
    const bool wasRefreshing = m_health == SmartStatusHealth::Refreshing;
    const bool wasProtected = m_health == SmartStatusHealth::Protected;
    setHealth(SmartStatusHealth::Protected);
    defaults().setDouble(QString::fromLatin1(kLastVerifiedAtKey), double(clock().now().toMSecsSinceEpoch()));
    if (wasRefreshing) {
        log(SupportLog::Event::VpnVerified, proofWord(proof, true));
        if (appActive() && m_homeVisible) {
            m_refreshVerifiedAt = double(clock().continuous().count()) / 1e9;
            emit refreshVerifiedAtChanged();
        }
    }
    setDiagnosis(std::nullopt);
    m_lastDiagnosis.reset();
    m_lastVerifiedAt = nowStamp();
    if (proof == VerifyProof::Telemetry || proof == VerifyProof::TunnelProbe) m_repairAttempt = 0;
    if (!wasRefreshing && !wasProtected) {
        log(SupportLog::Event::VpnVerified, proofWord(proof, false));
        flushAppOpened();
    }
    // The desktop gives no success feedback; the bookkeeping keeps one per connection.
    if (m_userInitiated && !m_successHapticFired && proof != VerifyProof::IdleProbe) {
        m_successHapticFired = true;
        m_suppressSuccessHaptic = false;
    }
}

// --- Policy, connect, reset and change events ---------------------------------------------------------------

void SmartStatusEngine::applyMainConfig(const api::MainConfig &main, bool live)
{
    const std::optional<api::SmartStatusConfig> &config = main.smartStatus;
    dpi().setEndpoints(config ? config->dpiProbeDownUrl : std::nullopt, config ? config->dpiProbeUpUrl : std::nullopt);
    const bool changed = config != m_lastMainSmartStatusConfig;
    m_lastMainSmartStatusConfig = config;
    applyPolicy(SmartStatusPolicy::make(config, live), live, false, changed);
    subscription().markMainConfigApplied();
    if (m_policy && main.serverTime) {
        const std::optional<QDateTime> receivedAt = m_deps.responseReceivedAt
                                                        ? m_deps.responseReceivedAt()
                                                        : api::NetworkService::shared().currentResponseReceivedAt();
        subscription().storeServerTimeOffset(*main.serverTime, receivedAt.value_or(clock().now()));
    }
    finishSubVerify(true);
}

void SmartStatusEngine::finishSubVerify(bool configLoaded)
{
    subscription().finishSubVerify(configLoaded);
}

void SmartStatusEngine::refreshPolicyFromResponse()
{
    const auto &response = currentResponse();
    const api::MainConfig *main = response ? &response->main : nullptr;
    const bool ccept = main && main->isActive.value_or(false);
    const std::optional<api::SmartStatusConfig> config = main ? main->smartStatus : std::nullopt;
    dpi().setEndpoints(config ? config->dpiProbeDownUrl : std::nullopt, config ? config->dpiProbeUpUrl : std::nullopt);
    applyPolicy(SmartStatusPolicy::make(config, ccept), ccept, true, false);
}

std::optional<DebugOverride> SmartStatusEngine::debugFromPolicy(const SmartStatusPolicy &policy)
{
#ifdef NDEBUG
    const bool honour = m_deps.honourDebug.value_or(false);
#else
    const bool honour = m_deps.honourDebug.value_or(true);
#endif
    if (honour) return DebugOverride::fromConfig(policy.debug);
    if (policy.debug && !m_debugIgnoredLogged) {
        m_debugIgnoredLogged = true;
        qCInfo(lcEngine) << "the server's smart_status debug block is ignored in release builds";
    }
    return std::nullopt;
}

bool SmartStatusEngine::debugGestureEnabled() const
{
#ifdef NDEBUG
    const bool honour = m_deps.honourDebug.value_or(false);
#else
    const bool honour = m_deps.honourDebug.value_or(true);
#endif
    return honour && m_policy && m_policy->debug && m_policy->debug->gesture.value_or(false);
}

void SmartStatusEngine::applyPolicy(const std::optional<SmartStatusPolicy> &policy, bool ccept, bool refreshOnly,
                                    bool changed)
{
    const bool wasOff = !m_policy;
    if (m_policy != policy) {
        m_policy = policy;
        emit policyChanged();
    }
    if (!policy) {
        m_debug.reset();
        if (wasOff) return;
        stopPathMonitor();
        resetHealth(ccept ? SmartStatusResetReason::Ccept : SmartStatusResetReason::PolicyDisabled);
        return;
    }
    if (refreshOnly) {
        if (wasOff) startPathMonitor();
        return;
    }
    if (!changed && !wasOff) return;
    m_debug = debugFromPolicy(*policy);
    if (!wasOff) return;
    startPathMonitor();
    if (tunnelConnected() && !m_cycleRunning && !selfHealInProgress()) {
        const bool proof = hasFreshVerifiedProof(policy->coldStartProofMaxAgeMs, defaults(), clock());
        startCycle(false, false, false, !proof, true, proof);
    }
}

void SmartStatusEngine::onConnected(bool userInitiated)
{
    refreshPolicyFromResponse();
    if (!m_policy) return;
    const bool coldStart = !userInitiated && !m_sawDisconnectedInProcess;
    bool quiet = !userInitiated && m_sawDisconnectedInProcess;
    if (m_debug && m_debug->scenario) {
        m_lastDialogAt.reset();
        m_lastDialogClass = -1;
        m_debug = DebugOverride::armed(*m_debug->scenario, *m_policy);
    }
    const bool serverChange = serverChangeInProgress();
    bool coldProof = false;
    if (coldStart) {
        coldProof = !serverChange && hasFreshVerifiedProof(m_policy->coldStartProofMaxAgeMs, defaults(), clock());
        const double stored = defaults().doubleValue(QString::fromLatin1(kLastVerifiedAtKey)).value_or(0.0);
        QString age = QStringLiteral("none");
        if (stored > 0.0 && std::isfinite(stored)) {
            const double seconds = (double(clock().now().toMSecsSinceEpoch()) - stored) / 1000.0;
            age = QString::number(qint64(std::trunc(seconds))) + QLatin1Char('s');
        }
        log(SupportLog::Event::SmartProof,
            QStringLiteral("cold proof=") + boolText(coldProof) + QStringLiteral(" age=") + age);
    }
    quiet = quiet || serverChange;
    startCycle(userInitiated, false, userInitiated, quiet, coldStart, coldProof);
}

void SmartStatusEngine::resetHealth(SmartStatusResetReason reason)
{
    if (!isHard(reason) && selfHealInProgress()) {
        m_pendingReset = reason;
        return;
    }
    if (isHard(reason))
        if (auto *v = vpn()) v->invalidateRepairToken();
    cancelCycle();
    if (m_netChangeTask) std::exchange(m_netChangeTask, std::nullopt)->cancel();
    if (m_lastDiagnosis)
        for (const QString &id : diagnosisDialogIDs())
            dismissDialog(id);
    setHealth(SmartStatusHealth::None);
    setDiagnosis(std::nullopt);
    m_lastDiagnosis.reset();
    m_lastVerifiedAt.reset();
    clearVerifiedProof(reason, defaults(),
                       [this](SupportLog::Event event, const QString &message) { log(event, message); });
    m_lastSeenHs.reset();
    m_lastDialogAt.reset();
    m_lastDialogClass = -1;
    m_repairAttempt = 0;
    m_repairArmedByResume = false;
    m_recheckOnResume = false;
    m_backgrounded = false;
    m_coldStart = false;
    m_pendingRecheckAfterServerChange = false;
    m_suppressSuccessHaptic = false;
    m_successHapticFired = false;
    m_pendingReset.reset();
}

void SmartStatusEngine::startPathMonitor()
{
    if (m_pathMonitorRunning) return;
    m_pathMonitorRunning = true;
    PhysicalPathSource &source = pathSource();
    const std::weak_ptr<int> life = m_life;
    source.setOnChange([this, life](const PhysicalPath &path) {
        if (!life.expired()) handlePhysicalPathChange(path);
    });
    source.start();
}

void SmartStatusEngine::stopPathMonitor()
{
    if (!m_pathMonitorRunning) return;
    m_pathMonitorRunning = false;
    PhysicalPathSource &source = pathSource();
    source.setOnChange({});
    source.stop();
    m_lastSeenPath.reset();
}

void SmartStatusEngine::handlePhysicalPathChange(const PhysicalPath &path)
{
    if (!m_policy) return;
    if (m_lastSeenPath && *m_lastSeenPath == path) return;
    m_lastSeenPath = path;
    m_networkChangedAt = nowStamp();
    if (selfHealInProgress() || m_health == SmartStatusHealth::Repairing || !tunnelConnected()) return;
    if (m_netChangeTask) std::exchange(m_netChangeTask, std::nullopt)->cancel();
    if (!appActive()) {
        m_recheckOnResume = true;
        return;
    }
    m_netChangeTask.emplace();
    const platform::CancellationToken token = m_netChangeTask->token();
    const std::weak_ptr<int> life = m_life;
    const platform::Duration grace(m_policy->netChangeGraceMs);
    platform::startTask(this, [this, life, token, grace]() -> QCoro::Task<> {
        co_await platform::sleepFor(grace, token, scheduler());
        if (life.expired() || token.isCancelled()) co_return;
        m_netChangeTask.reset();
        if (!m_policy) co_return;
        if (!tunnelConnected() || m_health == SmartStatusHealth::Repairing || selfHealInProgress()) co_return;
        if (appActive())
            startCycle(false, true, false,
                       m_health == SmartStatusHealth::Protected || m_health == SmartStatusHealth::Problem, false,
                       false);
        else
            m_recheckOnResume = true;
    });
}

void SmartStatusEngine::installClockObservers()
{
    api::DeviceClockCheck &check = clockCheck();
    m_lastClockWrong = check.wrong();
    connect(&check, &api::DeviceClockCheck::wrongChanged, this, [this](bool wrong) {
        if (wrong == m_lastClockWrong) return;
        const bool previous = std::exchange(m_lastClockWrong, wrong);
        if (previous && !wrong) clockChanged(QString::fromUtf8(kClockReasonServer));
    });
}

void SmartStatusEngine::clockChanged(const QString &reason)
{
    dismissDialog(QString::fromLatin1(kClockDialogID));
    if (!m_policy || m_health != SmartStatusHealth::Problem) return;
    if (!tunnelConnected() || selfHealInProgress()) return;
    qCInfo(lcEngine) << "clock changed:" << reason;
    if (!m_offScreen) {
        startCycle(false, true, false, false, false, false);
        return;
    }
    cancelCycle();
    m_recheckOnResume = true;
    setHealth(m_repairAttempt > 0 ? SmartStatusHealth::Rechecking : SmartStatusHealth::Checking);
}

// --- Foreground, background and server change ------------------------------------------------------------

void SmartStatusEngine::onBackground()
{
    if (m_offScreen) return;
    m_offScreen = true;
    m_backgrounded = true;
    ++m_backgroundEpoch;
    m_backgroundEnteredAt = now();
    if (m_netChangeTask) {
        std::exchange(m_netChangeTask, std::nullopt)->cancel();
        m_recheckOnResume = true;
    }
}

void SmartStatusEngine::onForeground()
{
    m_offScreen = false;
    const std::optional<Instant> gapStart = std::exchange(m_backgroundEnteredAt, std::nullopt);
    refreshPolicyFromResponse();
    if (gapStart && subscription().isPending() && subscription().isAwaitingMain()) subscription().reloadAgain();
    if (!m_policy) return;

    PhysicalPathSource &source = pathSource();
    const PhysicalPath snapshot = source.currentSnapshot();
    if (!m_lastSeenPath || !(*m_lastSeenPath == snapshot)) {
        if (!(m_cycleRunning && m_health == SmartStatusHealth::Refreshing)) {
            m_networkChangedAt = nowStamp();
            m_recheckOnResume = true;
        }
    }
    m_lastSeenPath = snapshot;
    if (m_health == SmartStatusHealth::Repairing || selfHealInProgress()) return;

    if (m_policy->resumeRepair && gapStart) {
        m_backgrounded = false;
        m_repairAttempt = 0;
        m_repairArmedByResume = true;
    }
    if (m_policy->resumeVisibleAfterMs >= 1 && gapStart &&
        now() - *gapStart >= milliseconds(m_policy->resumeVisibleAfterMs) && m_health == SmartStatusHealth::Protected &&
        tunnelConnected()) {
        m_recheckOnResume = false;
        startCycle(false, true, false, false, false, true);
        return;
    }
    if (m_recheckOnResume) {
        if (!tunnelConnected()) return;
        m_recheckOnResume = false;
        if (m_cycleRunning && m_health == SmartStatusHealth::Refreshing) return;
        startCycle(false, true, false,
                   m_health == SmartStatusHealth::Protected || m_health == SmartStatusHealth::Problem, false, false);
        return;
    }
    if (isTransient(m_health) && !m_cycleRunning) {
        setHealth(m_lastStableHealth);
        if (tunnelConnected()) startCycle(false, true, false, true, false, false);
    }
}

void SmartStatusEngine::onServerChangeFinished(bool success)
{
    SmartStatusVPNHooks *v = vpn();
    if (!v || !v->isServerChangeInProgress()) return;
    v->setServerChangeInProgress(false);
    if (!success || !m_policy) {
        m_pendingRecheckAfterServerChange = false;
        return;
    }
    m_suppressSuccessHaptic = true;
    if (!m_pendingRecheckAfterServerChange) {
        if (m_health != SmartStatusHealth::None || m_cycleRunning) return;
    } else {
        m_pendingRecheckAfterServerChange = false;
    }
    if (!tunnelConnected() || m_cycleRunning || m_health == SmartStatusHealth::Repairing || selfHealInProgress())
        return;
    startCycle(false, true, false, true, false, false);
}

// --- Dialogs ----------------------------------------------------------------------------------------------

namespace {

ui::OverlayDialog healthDialog(const QString &id, const QString &title, const QString &message, const QString &symbol,
                               QList<ui::OverlayDialogButton> buttons)
{
    ui::OverlayDialog dialog;
    dialog.id = id;
    dialog.title = title;
    dialog.message = message;
    dialog.icon = ui::OverlayDialogIcon::badge(symbol);
    dialog.buttons = std::move(buttons);
    dialog.buttonLayout = ui::OverlayDialogLayout::Vertical;
    dialog.dismissOnTapOutside = true;
    dialog.opaqueCard = false;
    dialog.priority = 10;
    return dialog;
}

ui::OverlayDialogButton plainButton(const QString &title, std::function<void()> action)
{
    ui::OverlayDialogButton button(title, ui::OverlayDialogRole::Normal, std::move(action));
    button.isPlain = true;
    return button;
}

} // namespace

ui::OverlayDialog SmartStatusEngine::preConnectNoInternetDialog(std::function<void()> onRetry)
{
    return healthDialog(
        QString::fromLatin1(kPreConnectNoInternetID), QString::fromUtf8("Нет интернета"),
        QString::fromUtf8("Похоже, у вас сейчас нет доступа к интернету. Подключите Wi-Fi или мобильную сеть и "
                          "попробуйте снова — без сети VPN не сможет подключиться."),
        QStringLiteral("wifi.slash"),
        {ui::OverlayDialogButton(QString::fromUtf8("Проверить ещё раз"), ui::OverlayDialogRole::Normal,
                                 std::move(onRetry)),
         ui::OverlayDialogButton(QString::fromUtf8("Понятно"), ui::OverlayDialogRole::Cancel)});
}

ui::OverlayDialog SmartStatusEngine::clockDialog(std::function<void()> onOpenSettings, std::function<void()> onRetry)
{
    return healthDialog(
        QString::fromLatin1(kClockDialogID), QString::fromUtf8("Неверные дата и время"),
        QString::fromUtf8("На Mac неверные дата и время, поэтому VPN не может подключиться. Включите в настройках "
                          "«Дата и время» переключатель «Устанавливать дату и время автоматически». VPN остаётся "
                          "включённым — как только время станет верным, статус обновится сам."),
        QStringLiteral("clock.badge.exclamationmark"),
        {ui::OverlayDialogButton(QString::fromUtf8("Открыть «Дата и время»"), ui::OverlayDialogRole::Normal,
                                 std::move(onOpenSettings)),
         plainButton(QString::fromUtf8("Проверить ещё раз"), std::move(onRetry))});
}

ui::OverlayDialog SmartStatusEngine::diagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy,
                                                     bool subscriptionExpired, std::function<void()> onChangeServer,
                                                     std::function<void()> onRecheck,
                                                     std::function<void()> onSubscription)
{
    const SmartStatusDialogTexts texts = policy.dialogTexts(diagnosis);
    const auto cancel = [](const QString &title) {
        return ui::OverlayDialogButton(title, ui::OverlayDialogRole::Cancel);
    };
    const auto normal = [](const QString &title, std::function<void()> action) {
        return ui::OverlayDialogButton(title, ui::OverlayDialogRole::Normal, std::move(action));
    };
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        if (subscriptionExpired)
            return healthDialog(QStringLiteral("smart_status_our_side"), texts.title, texts.message,
                                QStringLiteral("icloud.slash"),
                                {normal(texts.secondary, std::move(onRecheck)), cancel(QString::fromUtf8("Понятно"))});
        return healthDialog(
            QStringLiteral("smart_status_our_side"), texts.title, texts.message, QStringLiteral("icloud.slash"),
            {normal(texts.primary, std::move(onChangeServer)), plainButton(texts.secondary, std::move(onRecheck))});
    case SmartStatusDiagnosis::Whitelist:
        return healthDialog(QStringLiteral("smart_status_whitelist"), texts.title, texts.message,
                            QStringLiteral("shield"),
                            {normal(texts.primary, std::move(onRecheck)), cancel(texts.secondary)});
    case SmartStatusDiagnosis::NoInternet:
        return healthDialog(QStringLiteral("smart_status_no_internet"), texts.title, texts.message,
                            QStringLiteral("wifi.slash"),
                            {normal(texts.primary, std::move(onRecheck)), cancel(texts.secondary)});
    case SmartStatusDiagnosis::SubExpired:
        return healthDialog(QStringLiteral("smart_status_sub_expired"), texts.title, texts.message,
                            QStringLiteral("creditcard"),
                            {normal(texts.primary, std::move(onSubscription)), cancel(texts.secondary)});
    }
    return {};
}

void SmartStatusEngine::showPreConnectNoInternetDialog(std::function<void()> onRetry)
{
    present(preConnectNoInternetDialog(std::move(onRetry)));
}

bool SmartStatusEngine::dialogSwitch(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy)
{
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        return policy.showDialogOurSide;
    case SmartStatusDiagnosis::Whitelist:
        return policy.showDialogWhitelist;
    case SmartStatusDiagnosis::NoInternet:
        return policy.showDialogNoInternet;
    case SmartStatusDiagnosis::SubExpired:
        return policy.showDialogSubExpired;
    }
    return false;
}

void SmartStatusEngine::presentDiagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy)
{
    const auto &response = currentResponse();
    const bool subscriptionExpired = response && response->main.switchState == QLatin1String("exp");
    QPointer<SmartStatusEngine> self(this);
    auto recheck = [self] {
        if (self) self->recheckFromDialog();
    };
    ui::OverlayDialog dialog;
    if (clockCheck().wrong() && diagnosis != SmartStatusDiagnosis::NoInternet) {
        QPointer<api::DeviceClockCheck> check(&clockCheck());
        dialog = clockDialog(
            [check] {
                if (check) check->openDateTimeSettings();
            },
            recheck);
    } else {
        platform::NotificationHub *h = &hub();
        dialog = diagnosisDialog(
            diagnosis, policy, subscriptionExpired, [h] { h->post(QString::fromLatin1(kSmartStatusChangeServer)); },
            recheck,
            [self] {
                if (self) self->subscription().startSubVerify();
            });
    }
    for (const QString &id : diagnosisDialogIDs())
        if (id != dialog.id) dismissDialog(id);
    present(std::move(dialog));
}

void SmartStatusEngine::offerDiagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy)
{
    if (!dialogSwitch(diagnosis, policy)) return;
    if (!appActive() || !tunnelConnected()) return;
    const int dialogClass = diagnosis == SmartStatusDiagnosis::OurSide ? 0 : 1;
    if (m_lastDialogAt && m_lastDialogClass == dialogClass &&
        now() - *m_lastDialogAt < milliseconds(policy.diagDialogCooldownMs))
        return;
    m_lastDialogAt = now();
    m_lastDialogClass = dialogClass;
    presentDiagnosisDialog(diagnosis, policy);
}

void SmartStatusEngine::reshowDiagnosisDialog()
{
    if (!m_policy || m_health != SmartStatusHealth::Problem || !m_diagnosis || !tunnelConnected()) return;
    if (!dialogSwitch(*m_diagnosis, *m_policy)) return;
    presentDiagnosisDialog(*m_diagnosis, *m_policy);
}

void SmartStatusEngine::recheckFromDialog()
{
    if (!m_policy || m_health == SmartStatusHealth::Repairing || selfHealInProgress()) return;
    m_lastDialogAt.reset();
    m_lastDialogClass = -1;
    if (tunnelConnected()) startCycle(true, false, false, false, false, false);
}

void SmartStatusEngine::showDebugTestMenu()
{
    if (!debugGestureEnabled() || !m_policy) return;
    const SmartStatusDebugScenario scenario = m_nextDebugScenario;
    m_nextDebugScenario = SmartStatusDebugScenario((int(scenario) + 1) % 4);
    QString title;
    switch (scenario) {
    case SmartStatusDebugScenario::Repair:
        title = QString::fromUtf8("Тест: провал → починка → успех");
        break;
    case SmartStatusDebugScenario::OurSide:
        title = QString::fromUtf8("Тест: наша сторона");
        break;
    case SmartStatusDebugScenario::Whitelist:
        title = QString::fromUtf8("Тест: белые списки");
        break;
    case SmartStatusDebugScenario::NoInternet:
        title = QString::fromUtf8("Тест: нет интернета");
        break;
    }
    // Both the state the user sees and the tunnel itself must be up.
    auto *v = vpn();
    if (!v || !v->isPublishedConnected() || !tunnelConnected()) {
        toast(title + QString::fromUtf8(" — включите VPN"));
        return;
    }
    toast(title);
    if (m_health == SmartStatusHealth::Repairing || selfHealInProgress()) return;
    m_debug = DebugOverride::armed(scenario, *m_policy);
    m_lastDialogAt.reset();
    m_lastDialogClass = -1;
    startCycle(true, false, true, false, false, false);
}

} // namespace health
