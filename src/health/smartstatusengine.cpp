/*
 * Works out the health shown for a VPN connection by running one check cycle at a time while the
 * tunnel is up. startCycle launches runCycle, which measures a window, marks the connection
 * verified, diagnoses a fault or spends a repair, then waits and measures again. Connects, path
 * changes and returns to the foreground replace the running cycle, or set recheckOnResume so that
 * onForeground does it later. The window, dialog, diagnosis and repair helpers work on the same
 * state record as the engine. Code resuming after a wait has to check the life pointer before it
 * touches a member.
 */
#include "health/smartstatusengine.h"

#include "api/client/deviceclockcheck.h"
#include "health/dpiprobe.h"
#include "health/subscriptioncheck.h"
#include "platform/defaults/keyvaluestore.h"

#include <QLoggingCategory>

#include <cmath>

namespace health {

Q_LOGGING_CATEGORY(lcEngine, "velmora.health", QtInfoMsg)

namespace {

using std::chrono::milliseconds;
using Kind = VerifyOutcome::Kind;

// Not owned. It points to an engine installed by setShared or to the static one made by shared(),
// and the destructor clears it if it still names the dying engine.
SmartStatusEngine *g_shared = nullptr;

// States that can be returned to without a running cycle. setHealth remembers the latest in
// lastStableHealth, and an aborted window or onForeground puts it back.
bool isStable(SmartStatusHealth h)
{
    return h == SmartStatusHealth::None || h == SmartStatusHealth::Protected || h == SmartStatusHealth::Problem;
}

// States that make sense only while a cycle runs; onForeground uses this to spot one left behind.
// Repairing is in neither group, because a tunnel restart goes on even when its cycle is
// cancelled.
bool isTransient(SmartStatusHealth h)
{
    return h == SmartStatusHealth::Checking || h == SmartStatusHealth::Rechecking || h == SmartStatusHealth::Refreshing;
}

// Rounds up to whole milliseconds with a floor of 1: 4.3 ms becomes 5, and a deadline already
// passed gives 1. Rounding down could wake the wait loop just short of its deadline and make it
// spin on zero-length sleeps.
platform::Duration atLeastOneMs(Instant d)
{
    const auto ms = std::chrono::ceil<milliseconds>(d);
    return ms < milliseconds(1) ? milliseconds(1) : ms;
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

} // namespace

SmartStatusEngine::SmartStatusEngine(Deps deps, QObject *parent)
    : QObject(parent), m_services(std::move(deps)), m_dialogs(context(), [this] { recheckFromDialog(); }),
      m_window(context()), m_diagnose(context(), m_dialogs), m_repair(context())
{
    installClockObservers();
}

// Gives each helper references to the engine's own state and services, plus callbacks into the
// setters, so a helper's change of health or diagnosis also emits the signals and dismisses
// dialogs.
SmartStatusContext SmartStatusEngine::context()
{
    return SmartStatusContext{m_state, m_services, [this](SmartStatusHealth health) { setHealth(health); },
                              [this](std::optional<SmartStatusDiagnosis> diagnosis) { setDiagnosis(diagnosis); }};
}

SmartStatusEngine::~SmartStatusEngine()
{
    // Tasks that resume from here on find the engine gone and end without touching it.
    m_state.life.reset();
    // The life pointer has to be dropped before these cancels, since cancel() can resume a task in
    // place and that task would otherwise carry on inside an engine being destroyed.
    if (m_state.netChangeTask) std::exchange(m_state.netChangeTask, std::nullopt)->cancel();
    cancelCycle();
    if (m_state.pathMonitorRunning) {
        m_state.pathMonitorRunning = false;
        PhysicalPathSource &source = m_services.pathSource();
        source.setOnChange({});
        source.stop();
    }
    if (g_shared == this) g_shared = nullptr;
}

// The static engine is built only if none is installed at the time of the call. After
// setShared(nullptr) the next call falls back to it.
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
    if (m_state.homeVisible == visible) return;
    m_state.homeVisible = visible;
    emit homeVisibleChanged();
}

QString SmartStatusEngine::statusText() const
{
    if (!m_state.policy) return {};
    return m_state.policy->statusText(m_state.health, m_state.diagnosis);
}

QString SmartStatusEngine::refreshOkText() const
{
    return m_state.policy ? m_state.policy->refreshOkText() : SmartStatusPolicy{}.refreshOkText();
}

PhysicalPath SmartStatusEngine::physicalPath() const
{
    return m_services.pathSource().currentSnapshot();
}

QList<ProbeInterfaceKind> SmartStatusEngine::physicalKinds() const
{
    return m_services.pathSource().availableKinds();
}

// --- State and cycle -------------------------------------------------------------------------------------

void SmartStatusEngine::setHealth(SmartStatusHealth health)
{
    // The new value is stored before the signal, so a slot that reads the health sees the new one.
    // A repeated value emits nothing and dismisses nothing.
    if (m_state.health != health) {
        m_state.health = health;
        emit healthChanged();
        // None and Protected both mean that no problem is being shown, so the diagnosis dialogs
        // have nothing left to explain.
        if (health == SmartStatusHealth::None || health == SmartStatusHealth::Protected)
            for (const QString &id : diagnosisDialogIDs())
                m_services.dismissDialog(id);
    }
    if (isStable(health)) m_state.lastStableHealth = health;
}

void SmartStatusEngine::setDiagnosis(std::optional<SmartStatusDiagnosis> diagnosis)
{
    if (m_state.diagnosis == diagnosis) return;
    m_state.diagnosis = diagnosis;
    emit diagnosisChanged();
}

// Replaces any running cycle. With keepAttempts the repair count and the per-connection flags
// carry on, and userInitiated and coldStart are ignored; without it they are reset and both are
// recorded. A quiet start leaves the shown health as it is, which also hides the Refreshing state
// that resume would show. The fresh flag goes on to the first window and skips the network stamp
// below.
void SmartStatusEngine::startCycle(bool userInitiated, bool keepAttempts, bool fresh, bool quiet, bool coldStart,
                                   bool resume)
{
    // Done first because it can switch the policy off and reset the health, and the checks below
    // must see the result.
    refreshPolicyFromResponse();
    if (!m_state.policy) return;
    if (!m_services.tunnelConnected() || m_services.selfHealInProgress()) return;
    if (!keepAttempts) {
        m_repair.giveBack();
        m_state.repairArmedByResume = false;
        m_state.userInitiated = userInitiated;
        m_state.backgrounded = false;
        m_state.coldStart = coldStart;
        m_state.successHapticFired = false;
        m_state.suppressSuccessHaptic = false;
    }
    m_state.recheckOnResume = false;
    PhysicalPathSource &source = m_services.pathSource();
    // Stamps a network change when the path is down with no interface available, or when no path
    // has been seen yet. promote() compares this stamp with the last verification, so an
    // inconclusive window that follows can count as a failure.
    if (!fresh) {
        const PhysicalPath snapshot = source.currentSnapshot();
        if ((snapshot.status != PhysicalPathStatus::Satisfied && source.availableKinds().isEmpty()) ||
            !m_state.lastSeenPath)
            m_state.networkChangedAt = m_services.nowStamp();
    }
    // Has to follow the test above, which looks for a missing path. Storing the path lets
    // handlePhysicalPathChange ignore a report that repeats it.
    if (!m_state.lastSeenPath) m_state.lastSeenPath = source.currentSnapshot();
    // A path-change task still in its grace period would otherwise wake up and replace the cycle
    // started here.
    if (m_state.netChangeTask) std::exchange(m_state.netChangeTask, std::nullopt)->cancel();
    cancelCycle();

    const int id = ++m_state.cycleID;
    m_state.cycleRunning = true;
    // A count above 0 means this connection has already spent a repair, so the user sees
    // Rechecking. Without keepAttempts the count was just zeroed, which gives Checking.
    if (!quiet)
        setHealth(resume ? SmartStatusHealth::Refreshing
                         : (m_state.repairAttempt > 0 ? SmartStatusHealth::Rechecking : SmartStatusHealth::Checking));

    m_state.cycleTask.emplace();
    const platform::CancellationToken token = m_state.cycleTask->token();
    const std::weak_ptr<int> life = m_state.life;
    // The cycle keeps the policy it began with, copied because m_state.policy may change or vanish
    // while the task is suspended.
    const SmartStatusPolicy policy = *m_state.policy;
    platform::startTask(this, [this, life, policy, fresh, quiet, resume, token, id]() -> QCoro::Task<> {
        if (life.expired()) co_return;
        co_await runCycle(policy, fresh, quiet, resume, token);
        if (life.expired()) co_return;
        // If cycle 5 is replaced by cycle 6, task 5 finds a different number here and leaves the
        // running flag and token of cycle 6 alone.
        if (m_state.cycleID == id) {
            m_state.cycleRunning = false;
            m_state.cycleTask.reset();
        }
    });
}

void SmartStatusEngine::cancelCycle()
{
    // Taken out first: the cancelled task may resume inside cancel() and end the cycle's bookkeeping.
    if (m_state.cycleTask) std::exchange(m_state.cycleTask, std::nullopt)->cancel();
    // Cleared here because the cancelled task may not have finished yet, and callers expect no
    // running cycle on return.
    m_state.cycleRunning = false;
    m_window.endActive();
}

// Repeats window, verdict and wait until it is cancelled, loses the tunnel or the foreground, or
// hands over to another cycle. The caller's fresh, quiet and resume flags apply to the first
// window only; the ones after a wait are quiet and not fresh.
QCoro::Task<> SmartStatusEngine::runCycle(SmartStatusPolicy policy, bool fresh, bool quiet, bool resume,
                                          platform::CancellationToken token)
{
    const std::weak_ptr<int> life = m_state.life;
    // Counts the runCycle calls still alive. The mark holds its own share of the counter, so the
    // decrement stays valid when the coroutine ends after the engine has gone.
    struct LiveMark {
        std::shared_ptr<int> count;
        ~LiveMark() { --*count; }
    };
    ++*m_state.liveCycles;
    const LiveMark mark{m_state.liveCycles};
    // Reads only locals of this coroutine, so it can be asked even when the engine no longer
    // exists. It has to come before any member access that follows a wait.
    auto over = [&] { return life.expired() || token.isCancelled(); };
    bool retriedInBackground = false;
    if (token.isCancelled()) co_return;
    VerifyOutcome outcome = co_await m_window.run(fresh, quiet, resume, policy, token);

    for (;;) {
        if (over()) co_return;
        // promoted marks a failure inferred from an inconclusive window, as opposed to one the
        // window itself returned. It matters only in the backgrounded branch under Failed.
        const auto [acted, promoted] = promote(outcome);
        qint64 waitMs = policy.monitorIntervalMs;
        // When set, retriedInBackground survives the wait, so the next round does not get another
        // background retry.
        bool keepRetried = false;
        std::optional<SmartStatusVerdict> verdict;
        bool giveUp = false;

        switch (acted.kind) {
        case Kind::Verified:
            markVerified(*acted.proof);
            break;
        case Kind::Inconclusive:
            // promote() leaves an outcome inconclusive only if the connection was verified before,
            // with no remembered diagnosis and no newer network change. That is enough to show
            // Protected when no diagnosis is set, but lastVerifiedAt stays as it was because
            // nothing new was proven.
            if (m_state.diagnosis) {
                if (m_state.health != SmartStatusHealth::Protected && m_state.health != SmartStatusHealth::Problem)
                    setHealth(SmartStatusHealth::None);
            } else {
                setHealth(SmartStatusHealth::Protected);
            }
            break;
        case Kind::Aborted:
            // StateLost shows None and leaves the check to onForeground. Other reasons restore the
            // last stable health and, if the app and tunnel allow it, start a quiet cycle at once.
            // startCycle cancels this cycle's own token, so nothing but the return may follow it.
            if (*acted.reason == VerifyAbortReason::StateLost) {
                setHealth(SmartStatusHealth::None);
                m_state.recheckOnResume = true;
            } else {
                setHealth(m_state.lastStableHealth);
                if (m_services.appActive() && m_services.tunnelConnected() && !m_services.selfHealInProgress())
                    startCycle(false, true, false, true, false, false);
                else
                    m_state.recheckOnResume = true;
            }
            co_return;
        case Kind::FailedRx:
            verdict = co_await m_diagnose.run(policy, token);
            if (over() || !verdict) co_return;
            // FailedRx never leads to a repair. An OurSide verdict clears the diagnosis, and a
            // measured one also stamps lastVerifiedAt, so the next inconclusive window is no
            // longer turned into FailedRx for lack of a verification. Protected still needs a
            // fresh handshake proof; without it the health becomes None.
            if (verdict->diagnosis == SmartStatusDiagnosis::OurSide) {
                m_state.lastDiagnosis.reset();
                setDiagnosis(std::nullopt);
                if (verdict->measured) {
                    m_state.lastVerifiedAt = m_services.nowStamp();
                    if (m_diagnose.hasFreshHandshakeProof(policy))
                        markVerified(VerifyProof::HsProbe);
                    else
                        setHealth(SmartStatusHealth::None);
                } else {
                    setHealth(SmartStatusHealth::None);
                }
            } else {
                m_diagnose.publish(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
            }
            break;
        case Kind::Failed:
            verdict = co_await m_diagnose.run(policy, token);
            if (over() || !verdict) co_return;
            // The fault lies outside the tunnel, so no repair is spent on it. The extra DPI run is
            // skipped for NoInternet, where there is no working network to test.
            if (verdict->diagnosis != SmartStatusDiagnosis::OurSide) {
                if (verdict->diagnosis != SmartStatusDiagnosis::NoInternet)
                    m_services.dpi().run(QStringLiteral("verdict"));
                m_diagnose.publish(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
                keepRetried = true;
                break;
            }
            // The fault looks like ours: repair, retry once in the background, or give up.
            if (m_state.backgrounded && promoted) {
                m_state.lastDiagnosis.reset();
                setDiagnosis(std::nullopt);
                bool proven = false;
                if (verdict->measured) {
                    m_state.lastVerifiedAt = m_services.nowStamp();
                    if (m_diagnose.hasFreshHandshakeProof(policy)) {
                        markVerified(VerifyProof::IdleProbe);
                        proven = true;
                    }
                }
                if (!proven && m_state.health != SmartStatusHealth::Protected) setHealth(SmartStatusHealth::None);
                keepRetried = true;
                break;
            }
            // After the app has been in the background, a first failure gets one more quiet window
            // straight away, without the wait; a second in a row gives up. No restart is tried in
            // this state.
            if (m_state.backgrounded) {
                if (retriedInBackground) {
                    giveUp = true;
                } else {
                    retriedInBackground = true;
                    outcome = co_await m_window.run(false, true, false, policy, token);
                    continue;
                }
            } else if (m_repair.mayRepair(policy)) {
                const std::optional<bool> spent = co_await m_repair.spend(policy);
                // An empty result means the engine is gone, so no member may be read, not even to
                // record the outcome.
                if (!spent) co_return;
                const bool repaired = *spent;
                if (token.isCancelled()) co_return;
                // A soft reset that came in during the restart was parked by resetHealth. It is
                // carried out now and ends the cycle, whether or not the restart worked.
                if (m_state.pendingReset) {
                    const SmartStatusResetReason reason = *std::exchange(m_state.pendingReset, std::nullopt);
                    resetHealth(reason);
                    co_return;
                }
                // The app became inactive during the restart, so the result is not measured now;
                // onForeground starts the check instead.
                if (!m_services.appActive()) {
                    setHealth(SmartStatusHealth::None);
                    m_state.recheckOnResume = true;
                    co_return;
                }
                if (repaired) {
                    // The restarted tunnel is judged at once by a fresh, visible window. That
                    // window also settles any recheck still owed, so the flag is cleared to avoid
                    // a second one on return.
                    m_state.recheckOnResume = false;
                    retriedInBackground = false;
                    outcome = co_await m_window.run(true, false, false, policy, token);
                    continue;
                }
                if (!m_services.tunnelConnected()) {
                    setHealth(SmartStatusHealth::None);
                    co_return;
                }
                // The restart failed but the tunnel is still up, so the problem is shown. Another
                // repair, if one is left, can come only after the wait and a further failed
                // window.
                m_diagnose.publish(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
                break;
            } else {
                giveUp = true;
            }
            if (giveUp) {
                m_services.dpi().run(QStringLiteral("verdict"));
                m_diagnose.publish(*verdict, policy);
                waitMs = policy.recheckAfterProblemMs;
            }
            break;
        }

        const bool waited = co_await waitWhileConnected(waitMs, token);
        if (over() || !waited) co_return;
        if (!keepRetried) retriedInBackground = false;
        outcome = co_await m_window.run(false, true, false, policy, token);
    }
}

// Sleeps in slices of at most 5000 ms so that a lost tunnel or an inactive app is noticed early:
// 12000 ms is split into 5000, 5000 and 2000, with the checks run after each. False ends the
// cycle. An interval below 1 also returns false, so a zero setting stops the loop instead of
// making it measure without pause.
QCoro::Task<bool> SmartStatusEngine::waitWhileConnected(qint64 ms, platform::CancellationToken token)
{
    if (ms < 1) co_return false;
    const std::weak_ptr<int> life = m_state.life;
    const Instant deadline = m_services.now() + milliseconds(ms);
    for (;;) {
        const platform::Duration slice = std::min(atLeastOneMs(deadline - m_services.now()), platform::Duration(5000));
        co_await platform::sleepFor(slice, token, m_services.scheduler());
        if (life.expired() || token.isCancelled()) co_return false;
        if (!m_services.tunnelConnected()) co_return false;
        if (!m_services.appActive()) {
            m_state.backgrounded = true;
            m_state.recheckOnResume = true;
            co_return false;
        }
        if (m_services.now() >= deadline) break;
    }
    co_return m_services.tunnelConnected() && !token.isCancelled();
}

// --- Promotion and verified handling -------------------------------------------------------------------

std::pair<VerifyOutcome, bool> SmartStatusEngine::promote(const VerifyOutcome &outcome) const
{
    // Only inconclusive outcomes are reinterpreted, and the order of the tests decides. A
    // remembered diagnosis makes it a failure. So does a network change after the last
    // verification: verified at 100 s and changed at 130 s fails, changed at 90 s does not. A
    // connection never verified gives FailedRx, which is diagnosed but not repaired.
    if (outcome.kind != Kind::Inconclusive) return {outcome, false};
    if (m_state.lastDiagnosis) return {VerifyOutcome::failed(QStringLiteral("promoted verdict")), true};
    if (m_state.lastVerifiedAt && m_state.networkChangedAt &&
        m_state.networkChangedAt->instant > m_state.lastVerifiedAt->instant)
        return {VerifyOutcome::failed(QStringLiteral("promoted network_changed")), true};
    if (!m_state.lastVerifiedAt) return {VerifyOutcome::failedRx(), false};
    return {outcome, false};
}

void SmartStatusEngine::markVerified(VerifyProof proof)
{
    // Both are read before setHealth overwrites the state, because they decide which log line and
    // signal follow.
    const bool wasRefreshing = m_state.health == SmartStatusHealth::Refreshing;
    const bool wasProtected = m_state.health == SmartStatusHealth::Protected;
    setHealth(SmartStatusHealth::Protected);
    // Wall-clock milliseconds, from which onConnected computes the age it logs at a cold start.
    // lastVerifiedAt below serves the comparisons made while the engine runs.
    m_services.defaults().setDouble(QString::fromLatin1(kLastVerifiedAtKey),
                                    double(m_services.clock().now().toMSecsSinceEpoch()));
    if (wasRefreshing) {
        m_services.log(SupportLog::Event::VpnVerified, proofWord(proof, true));
        // The signal goes out only if the home screen is visible in an active app, so a refresh
        // that ends unseen announces nothing later.
        if (m_services.appActive() && m_state.homeVisible) {
            m_state.refreshVerifiedAt = double(m_services.clock().continuous().count()) / 1e9;
            emit refreshVerifiedAtChanged();
        }
    }
    setDiagnosis(std::nullopt);
    m_state.lastDiagnosis.reset();
    m_state.lastVerifiedAt = m_services.nowStamp();
    // Handshake and idle proofs leave the count alone. If they gave repairs back, a tunnel that
    // shakes hands but carries no traffic could be restarted again and again.
    if (proof == VerifyProof::Telemetry || proof == VerifyProof::TunnelProbe) m_repair.giveBack();
    // A round that merely confirms Protected is not logged, and a refresh has already been logged
    // above with its own word.
    if (!wasRefreshing && !wasProtected) {
        m_services.log(SupportLog::Event::VpnVerified, proofWord(proof, false));
        m_services.flushAppOpened();
    }
    // The desktop gives no success feedback; the bookkeeping keeps one per connection.
    if (m_state.userInitiated && !m_state.successHapticFired && proof != VerifyProof::IdleProbe) {
        m_state.successHapticFired = true;
        m_state.suppressSuccessHaptic = false;
    }
}

// --- Policy, connect, reset and change events ---------------------------------------------------------------

void SmartStatusEngine::applyMainConfig(const api::MainConfig &main, bool live)
{
    const std::optional<api::SmartStatusConfig> &config = main.smartStatus;
    m_services.dpi().setEndpoints(config ? config->dpiProbeDownUrl : std::nullopt,
                                  config ? config->dpiProbeUpUrl : std::nullopt);
    // Compared before the stored copy is overwritten. An unchanged config makes applyPolicy leave
    // the current debug override as it is instead of rebuilding it.
    const bool changed = config != m_state.lastMainSmartStatusConfig;
    m_state.lastMainSmartStatusConfig = config;
    applyPolicy(SmartStatusPolicy::make(config, live), live, false, changed);
    m_services.subscription().markMainConfigApplied();
    if (m_state.policy && main.serverTime) {
        // The server's time belongs to the moment its response arrived, so that moment is
        // preferred; the present time stands in when it is not known.
        const std::optional<QDateTime> receivedAt = m_services.responseReceivedAt();
        m_services.subscription().storeServerTimeOffset(*main.serverTime,
                                                        receivedAt.value_or(m_services.clock().now()));
    }
    finishSubVerify(true);
}

void SmartStatusEngine::finishSubVerify(bool configLoaded)
{
    m_services.subscription().finishSubVerify(configLoaded);
}

// Brings the policy in line with the response already held. Because it passes refreshOnly, a
// policy that turns on here starts just the path monitor, while the debug override and the
// cold-start cycle are left to applyMainConfig. A policy that turns off still resets the health.
void SmartStatusEngine::refreshPolicyFromResponse()
{
    const auto &response = m_services.currentResponse();
    const api::MainConfig *main = response ? &response->main : nullptr;
    const bool ccept = main && main->isActive.value_or(false);
    const std::optional<api::SmartStatusConfig> config = main ? main->smartStatus : std::nullopt;
    m_services.dpi().setEndpoints(config ? config->dpiProbeDownUrl : std::nullopt,
                                  config ? config->dpiProbeUpUrl : std::nullopt);
    applyPolicy(SmartStatusPolicy::make(config, ccept), ccept, true, false);
}

std::optional<DebugOverride> SmartStatusEngine::debugFromPolicy(const SmartStatusPolicy &policy)
{
    if (m_services.honourDebug()) return DebugOverride::fromConfig(policy.debug);
    // The flag limits the notice to one line per engine, as this method can run again with each
    // changed config.
    if (policy.debug && !m_state.debugIgnoredLogged) {
        m_state.debugIgnoredLogged = true;
        qCInfo(lcEngine) << "the server's smart_status debug block is ignored in release builds";
    }
    return std::nullopt;
}

bool SmartStatusEngine::debugGestureEnabled() const
{
    return m_services.honourDebug() && m_state.policy && m_state.policy->debug &&
           m_state.policy->debug->gesture.value_or(false);
}

void SmartStatusEngine::applyPolicy(const std::optional<SmartStatusPolicy> &policy, bool ccept, bool refreshOnly,
                                    bool changed)
{
    // Taken before the assignment, since turning on, turning off and a mere change of values each
    // need different steps below.
    const bool wasOff = !m_state.policy;
    if (m_state.policy != policy) {
        m_state.policy = policy;
        emit policyChanged();
    }
    if (!policy) {
        m_state.debug.reset();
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
    m_state.debug = debugFromPolicy(*policy);
    if (!wasOff) return;
    startPathMonitor();
    // Covers a policy that arrives when the tunnel is already up, where onConnected would have
    // found none and returned. A fresh stored proof makes the cycle show Refreshing; without one
    // it runs quietly.
    if (m_services.tunnelConnected() && !m_state.cycleRunning && !m_services.selfHealInProgress()) {
        const bool proof =
            hasFreshVerifiedProof(policy->coldStartProofMaxAgeMs, m_services.defaults(), m_services.clock());
        startCycle(false, false, false, !proof, true, proof);
    }
}

void SmartStatusEngine::onConnected(bool userInitiated)
{
    refreshPolicyFromResponse();
    if (!m_state.policy) return;
    // A connect without the user and without a disconnect seen in this process is taken as a
    // tunnel that was up before the app. A later automatic reconnect is not cold and is checked
    // quietly.
    const bool coldStart = !userInitiated && !m_state.sawDisconnectedInProcess;
    bool quiet = !userInitiated && m_state.sawDisconnectedInProcess;
    // armed() returns an override without a scenario, so the forcing applies to this connect and
    // is not repeated on the next one until applyPolicy rebuilds the override.
    if (m_state.debug && m_state.debug->scenario) {
        m_dialogs.forgetCooldown();
        m_state.debug = DebugOverride::armed(*m_state.debug->scenario, *m_state.policy);
    }
    const bool serverChange = m_services.serverChangeInProgress();
    bool coldProof = false;
    if (coldStart) {
        coldProof = !serverChange && hasFreshVerifiedProof(m_state.policy->coldStartProofMaxAgeMs,
                                                           m_services.defaults(), m_services.clock());
        const double stored = m_services.defaults().doubleValue(QString::fromLatin1(kLastVerifiedAtKey)).value_or(0.0);
        QString age = QStringLiteral("none");
        // The finite check protects the conversion to an integer below. A proof 63500 ms old is
        // logged as 63s, and a clock set back since then gives a negative age.
        if (stored > 0.0 && std::isfinite(stored)) {
            const double seconds = (double(m_services.clock().now().toMSecsSinceEpoch()) - stored) / 1000.0;
            age = QString::number(qint64(std::trunc(seconds))) + QLatin1Char('s');
        }
        m_services.log(SupportLog::Event::SmartProof,
                       QStringLiteral("cold proof=") + boolText(coldProof) + QStringLiteral(" age=") + age);
    }
    quiet = quiet || serverChange;
    // A connect by the user asks for a fresh window. coldProof needs a cold start without a server
    // change, so quiet is false whenever it is true and Refreshing does get shown.
    startCycle(userInitiated, false, userInitiated, quiet, coldStart, coldProof);
}

void SmartStatusEngine::resetHealth(SmartStatusResetReason reason)
{
    // A soft reset during a self-heal is only parked, and a later one replaces the parked reason.
    // A hard reset goes ahead and withdraws the repair token, because cancelling the cycle alone
    // would leave the restart running.
    if (!isHard(reason) && m_services.selfHealInProgress()) {
        m_state.pendingReset = reason;
        return;
    }
    if (isHard(reason))
        if (auto *v = m_services.vpn()) v->invalidateRepairToken();
    // Cancelled before the state is cleared, so that a task resuming inside cancel() cannot write
    // over the cleared values.
    cancelCycle();
    if (m_state.netChangeTask) std::exchange(m_state.netChangeTask, std::nullopt)->cancel();
    // setHealth below dismisses dialogs only when the health changes, and it may already be None
    // while a diagnosis is still remembered.
    if (m_state.lastDiagnosis)
        for (const QString &id : diagnosisDialogIDs())
            m_services.dismissDialog(id);
    setHealth(SmartStatusHealth::None);
    setDiagnosis(std::nullopt);
    m_state.lastDiagnosis.reset();
    m_state.lastVerifiedAt.reset();
    clearVerifiedProof(reason, m_services.defaults(),
                       [this](SupportLog::Event event, const QString &message) { m_services.log(event, message); });
    m_state.lastSeenHs.reset();
    m_dialogs.forgetCooldown();
    m_repair.giveBack();
    m_state.repairArmedByResume = false;
    m_state.recheckOnResume = false;
    m_state.backgrounded = false;
    m_state.coldStart = false;
    m_state.pendingRecheckAfterServerChange = false;
    m_state.suppressSuccessHaptic = false;
    m_state.successHapticFired = false;
    m_state.pendingReset.reset();
}

void SmartStatusEngine::startPathMonitor()
{
    if (m_state.pathMonitorRunning) return;
    m_state.pathMonitorRunning = true;
    PhysicalPathSource &source = m_services.pathSource();
    const std::weak_ptr<int> life = m_state.life;
    source.setOnChange([this, life](const PhysicalPath &path) {
        if (!life.expired()) handlePhysicalPathChange(path);
    });
    source.start();
}

void SmartStatusEngine::stopPathMonitor()
{
    if (!m_state.pathMonitorRunning) return;
    m_state.pathMonitorRunning = false;
    PhysicalPathSource &source = m_services.pathSource();
    source.setOnChange({});
    source.stop();
    // Paths go unwatched from here on. Forgetting the last one makes the next cycle that is not
    // fresh stamp a network change.
    m_state.lastSeenPath.reset();
}

void SmartStatusEngine::handlePhysicalPathChange(const PhysicalPath &path)
{
    if (!m_state.policy) return;
    if (m_state.lastSeenPath && *m_state.lastSeenPath == path) return;
    m_state.lastSeenPath = path;
    // Stamped before the early returns, so that even when no check can start now, promote() knows
    // that the last verification is older than the current path.
    m_state.networkChangedAt = m_services.nowStamp();
    if (m_services.selfHealInProgress() || m_state.health == SmartStatusHealth::Repairing ||
        !m_services.tunnelConnected())
        return;
    // Each new report cancels the previous grace wait, so a burst of path changes ends in one
    // check, netChangeGraceMs after the last.
    if (m_state.netChangeTask) std::exchange(m_state.netChangeTask, std::nullopt)->cancel();
    if (!m_services.appActive()) {
        m_state.recheckOnResume = true;
        return;
    }
    m_state.netChangeTask.emplace();
    const platform::CancellationToken token = m_state.netChangeTask->token();
    const std::weak_ptr<int> life = m_state.life;
    const platform::Duration grace(m_state.policy->netChangeGraceMs);
    platform::startTask(this, [this, life, token, grace]() -> QCoro::Task<> {
        co_await platform::sleepFor(grace, token, m_services.scheduler());
        if (life.expired() || token.isCancelled()) co_return;
        // Dropped before startCycle, which cancels any path-change task it finds and would
        // otherwise cancel the one now running.
        m_state.netChangeTask.reset();
        if (!m_state.policy) co_return;
        if (!m_services.tunnelConnected() || m_state.health == SmartStatusHealth::Repairing ||
            m_services.selfHealInProgress())
            co_return;
        // A settled Protected or Problem stays on screen during the check; from another state the
        // cycle shows its progress. If the app became inactive during the grace period, the check
        // is left to onForeground.
        if (m_services.appActive())
            startCycle(false, true, false,
                       m_state.health == SmartStatusHealth::Protected || m_state.health == SmartStatusHealth::Problem,
                       false, false);
        else
            m_state.recheckOnResume = true;
    });
}

void SmartStatusEngine::installClockObservers()
{
    api::DeviceClockCheck &check = m_services.clockCheck();
    m_state.lastClockWrong = check.wrong();
    connect(&check, &api::DeviceClockCheck::wrongChanged, this, [this](bool wrong) {
        // Only a move from wrong to right reports a clock change. A move to wrong is just
        // remembered, so that the later correction can be recognised.
        if (wrong == m_state.lastClockWrong) return;
        const bool previous = std::exchange(m_state.lastClockWrong, wrong);
        if (previous && !wrong) clockChanged(QString::fromUtf8(kClockReasonServer));
    });
}

void SmartStatusEngine::clockChanged(const QString &reason)
{
    m_services.dismissDialog(QString::fromLatin1(kClockDialogID));
    // A corrected clock calls for a new check only while a problem is shown. The clock dialog is
    // dismissed above in any case.
    if (!m_state.policy || m_state.health != SmartStatusHealth::Problem) return;
    if (!m_services.tunnelConnected() || m_services.selfHealInProgress()) return;
    qCInfo(lcEngine) << "clock changed:" << reason;
    if (!m_state.offScreen) {
        startCycle(false, true, false, false, false, false);
        return;
    }
    // Off screen no new cycle is started. The old one is stopped, and the health leaves Problem
    // now so that the outdated verdict is not what the user sees on return, when onForeground runs
    // the check.
    cancelCycle();
    m_state.recheckOnResume = true;
    setHealth(m_state.repairAttempt > 0 ? SmartStatusHealth::Rechecking : SmartStatusHealth::Checking);
}

// --- Foreground, background and server change ------------------------------------------------------------

void SmartStatusEngine::onBackground()
{
    // A repeated call must not move backgroundEnteredAt, from which onForeground measures how long
    // the app was away.
    if (m_state.offScreen) return;
    m_state.offScreen = true;
    m_state.backgrounded = true;
    ++m_state.backgroundEpoch;
    m_state.backgroundEnteredAt = m_services.now();
    if (m_state.netChangeTask) {
        // The check waiting out its grace period is cancelled but stays owed through
        // recheckOnResume.
        std::exchange(m_state.netChangeTask, std::nullopt)->cancel();
        m_state.recheckOnResume = true;
    }
}

// Starts at most one cycle, choosing in this order: a visible refresh after a long absence, the
// recheck owed by recheckOnResume, or a quiet check that replaces a transient state whose cycle
// has ended.
void SmartStatusEngine::onForeground()
{
    m_state.offScreen = false;
    // Taken and cleared together, so a second call with no background in between has no gap and
    // hands out no new repairs.
    const std::optional<Instant> gapStart = std::exchange(m_state.backgroundEnteredAt, std::nullopt);
    refreshPolicyFromResponse();
    if (gapStart && m_services.subscription().isPending() && m_services.subscription().isAwaitingMain())
        m_services.subscription().reloadAgain();
    if (!m_state.policy) return;

    PhysicalPathSource &source = m_services.pathSource();
    const PhysicalPath snapshot = source.currentSnapshot();
    if (!m_state.lastSeenPath || !(*m_state.lastSeenPath == snapshot)) {
        // A refresh already running is measuring the connection now, so a changed path is neither
        // stamped nor queued for another check.
        if (!(m_state.cycleRunning && m_state.health == SmartStatusHealth::Refreshing)) {
            m_state.networkChangedAt = m_services.nowStamp();
            m_state.recheckOnResume = true;
        }
    }
    m_state.lastSeenPath = snapshot;
    // recheckOnResume is left set here on purpose of the running repair: runCycle clears it once a
    // successful restart leads to a new window.
    if (m_state.health == SmartStatusHealth::Repairing || m_services.selfHealInProgress()) return;

    if (m_state.policy->resumeRepair && gapStart) {
        m_state.backgrounded = false;
        m_repair.giveBack();
        m_state.repairArmedByResume = true;
    }
    // With resumeVisibleAfterMs = 30000, a protected connection is refreshed visibly after 45 s
    // away but not after 10 s. A value below 1 turns this off.
    if (m_state.policy->resumeVisibleAfterMs >= 1 && gapStart &&
        m_services.now() - *gapStart >= milliseconds(m_state.policy->resumeVisibleAfterMs) &&
        m_state.health == SmartStatusHealth::Protected && m_services.tunnelConnected()) {
        m_state.recheckOnResume = false;
        startCycle(false, true, false, false, false, true);
        return;
    }
    if (m_state.recheckOnResume) {
        if (!m_services.tunnelConnected()) return;
        m_state.recheckOnResume = false;
        if (m_state.cycleRunning && m_state.health == SmartStatusHealth::Refreshing) return;
        startCycle(false, true, false,
                   m_state.health == SmartStatusHealth::Protected || m_state.health == SmartStatusHealth::Problem,
                   false, false);
        return;
    }
    // No cycle is left to move this state on, so it would stay on screen. The last stable health
    // is restored before the quiet check starts.
    if (isTransient(m_state.health) && !m_state.cycleRunning) {
        setHealth(m_state.lastStableHealth);
        if (m_services.tunnelConnected()) startCycle(false, true, false, true, false, false);
    }
}

void SmartStatusEngine::onServerChangeFinished(bool success)
{
    SmartStatusVPNHooks *v = m_services.vpn();
    // Without a change in progress there is nothing to finish, so a repeated report ends here.
    if (!v || !v->isServerChangeInProgress()) return;
    v->setServerChangeInProgress(false);
    if (!success || !m_state.policy) {
        m_state.pendingRecheckAfterServerChange = false;
        return;
    }
    m_state.suppressSuccessHaptic = true;
    // With no recheck owed, a cycle is needed only if nothing is known about the connection and
    // none is running.
    if (!m_state.pendingRecheckAfterServerChange) {
        if (m_state.health != SmartStatusHealth::None || m_state.cycleRunning) return;
    } else {
        m_state.pendingRecheckAfterServerChange = false;
    }
    if (!m_services.tunnelConnected() || m_state.cycleRunning || m_state.health == SmartStatusHealth::Repairing ||
        m_services.selfHealInProgress())
        return;
    startCycle(false, true, false, true, false, false);
}

void SmartStatusEngine::recheckFromDialog()
{
    if (!m_state.policy || m_state.health == SmartStatusHealth::Repairing || m_services.selfHealInProgress()) return;
    m_dialogs.forgetCooldown();
    // Started without keepAttempts, so a recheck asked for by the user gets all repairs back, as a
    // new connection does.
    if (m_services.tunnelConnected()) startCycle(true, false, false, false, false, false);
}

void SmartStatusEngine::showDebugTestMenu()
{
    if (!debugGestureEnabled() || !m_state.policy) return;
    const SmartStatusDebugScenario scenario = m_state.nextDebugScenario;
    // Moves on even if the scenario cannot run below, so repeated gestures walk through all of
    // them and wrap from 3 to 0. The 4 must match the number of enum values.
    m_state.nextDebugScenario = SmartStatusDebugScenario((int(scenario) + 1) % 4);
    const QString title = menuTitle(scenario);
    // Both the state the user sees and the tunnel itself must be up.
    auto *v = m_services.vpn();
    if (!v || !v->isPublishedConnected() || !m_services.tunnelConnected()) {
        m_services.toast(title + QString::fromUtf8(" — включите VPN"));
        return;
    }
    m_services.toast(title);
    if (m_state.health == SmartStatusHealth::Repairing || m_services.selfHealInProgress()) return;
    // Set before startCycle so that the forced results are in place when the first window runs.
    // Starting without keepAttempts gives the scenario the full number of repairs.
    m_state.debug = DebugOverride::armed(scenario, *m_state.policy);
    m_dialogs.forgetCooldown();
    startCycle(true, false, true, false, false, false);
}

void SmartStatusEngine::showPreConnectNoInternetDialog(std::function<void()> onRetry)
{
    m_dialogs.showPreConnectNoInternet(std::move(onRetry));
}

void SmartStatusEngine::reshowDiagnosisDialog()
{
    m_dialogs.reshow();
}

} // namespace health
