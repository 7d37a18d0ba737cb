/*
 * Starts, stops and restarts the tunnel for the user, for self-heal and for silent repairs,
 * sharing its state through the TunnelStatusTracker. connect() only asks for a start: success
 * appears later as a status, and a failure comes back to handleConnectCompletion(). A reconnect
 * runs disconnect(), waits for the tunnel to go down and then runs connect(); its callers decide
 * what a timeout means. silentTunnelRestart() drives the tunnel directly, so the stored user
 * intent stays as it was, and it works under a token that a newer repair can take over. Since the
 * object can be destroyed during a suspension, a QPointer is tested before members are used again.
 */
#include "tunnel/connectioncontrol.h"

#include "diagnostics/analyticsmanager.h"
#include "diagnostics/onboardingtrace.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/waituntil.h"
#include "tunnel/crossprocessrequests.h"
#include "tunnel/tunnelstatustracker.h"
#include "tunnel/vpnviewmodel.h"

#include <QPointer>

namespace tunnel {

using platform::netext::VPNError;
using platform::netext::VPNStatus;

namespace {

// One flag is both switch and number. Below 1, no user intent is stored and self-heal does
// nothing; from 1 on it is the number of attempts per day, up to kSelfHealDailyCap.
const QString kSelfHealMaxPerDay = QStringLiteral("iosFixes.selfHealMaxPerDay");
const QString kReconnectWaitMs = QStringLiteral("iosFixes.reconnectWaitMs");
constexpr qint64 kDefaultReconnectWaitMs = 3000;

// Values for the tracker's last repair fail step. "precondition" also stands for a repair that
// lost its token midway.
const QString kStepPrecondition = QStringLiteral("precondition");
const QString kStepDisconnect = QStringLiteral("disconnect");
const QString kStepConnect = QStringLiteral("connect");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

// The asserted members are used without a test later, and Q_ASSERT is normally compiled out of
// release builds, so the caller has to set them. The other hooks are optional and are checked
// where they are called.
ConnectionControl::ConnectionControl(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    Q_ASSERT(m_env.status && m_env.vpn && m_env.standardDefaults && m_env.groupDefaults && m_env.clock &&
             m_env.scheduler && m_env.analytics);
}

// Without the hook every flag reads 0, which leaves self-heal off and the reconnect wait at its
// default.
qint64 ConnectionControl::tuningFlag(const QString &name) const
{
    return m_env.tuningFlag ? m_env.tuningFlag(name) : 0;
}

void ConnectionControl::track(const QMap<QString, QString> &parameters) const
{
    m_env.analytics->track(parameters);
}

void ConnectionControl::log(SupportLog::Event event, const QString &message) const
{
    if (m_env.log)
        m_env.log(event, message);
    else
        SupportLog::log(event, message);
}

// --- Connect and disconnect ------------------------------------------------------------------------

QCoro::Task<> ConnectionControl::connect(bool automatic)
{
    TunnelStatusTracker &status = *m_env.status;
    // In any other state the call ends here, before the requested-by-user mark or the stored
    // intent is changed.
    if (status.connectionState() != ConnectionState::Disconnected) co_return;
    status.setConnectRequestedByUser(!automatic);
    // The intent is stored before the extension check, so it stays on even if that check refuses.
    // An automatic connect leaves it alone, since only the user's own actions may change it.
    if (!automatic && tuningFlag(kSelfHealMaxPerDay) >= 1) m_env.standardDefaults->setBool(key(kUserIntentOnKey), true);

    if (m_env.ensureSystemExtensionActive) {
        // The check may suspend for a while, and `status` is not touched afterwards until the
        // guard has shown that this object still exists.
        QPointer<ConnectionControl> guard(this);
        const bool active = co_await m_env.ensureSystemExtensionActive();
        // A refusal is published as the system-extension state; nothing else is said here.
        if (!guard || !active) co_return;
    }

    status.expectNewConnection();
    status.refreshLastServerIP();
    startTunnelAfterChecks();
}

void ConnectionControl::startTunnelAfterChecks()
{
    TunnelStatusTracker &status = *m_env.status;
    // The current key's address is only a fallback for a missing or empty last server address; a
    // known one is kept.
    const std::optional<QString> last = status.lastServerIP();
    if (!last || last->isEmpty()) {
        const std::optional<QString> keyIP = m_env.currentKeyIP ? m_env.currentKeyIP() : std::nullopt;
        if (keyIP && !keyIP->isEmpty()) status.setLastServerIP(*keyIP);
    }
    QPointer<ConnectionControl> guard(this);
    // The completion may arrive after this object is gone; the guard then turns it into a no-op.
    m_env.vpn->turnOnTunnel(0, std::nullopt, [guard](std::optional<VPNError> error) {
        if (guard) guard->handleConnectCompletion(std::move(error));
    });
}

// Besides real start failures, reconnect() passes its timeout error through here, so both get the
// same recheck, analytics report and message.
void ConnectionControl::handleConnectCompletion(std::optional<VPNError> error)
{
    if (!error) return; // success shows up as status
    m_env.status->recheckConfiguration();
    // The reason joins domain and code with a colon, so an error with domain "X" and code 1 is
    // reported as "X:1".
    QMap<QString, QString> parameters{
        {QStringLiteral("reason"), error->domain + QLatin1Char(':') + QString::number(error->code)}};
    if (OnboardingTrace::completedThisLaunch())
        parameters.insert(QStringLiteral("first_session"), QStringLiteral("true"));
    track(parameters);
    if (m_env.report) m_env.report(TunnelOutcome::connectFailed(*error));
}

VPNError ConnectionControl::reconnectTimeoutError()
{
    return VPNError{QStringLiteral("VelmoraTunnel"), 1,
                    QStringLiteral("VPN не успел отключиться, переподключение не выполнено. Включите его снова.")};
}

QCoro::Task<> ConnectionControl::disconnect()
{
    // Cleared before the tunnel goes down, so a self-heal that finds it disconnected also finds no
    // wish to have it on.
    if (tuningFlag(kSelfHealMaxPerDay) >= 1) m_env.standardDefaults->setBool(key(kUserIntentOnKey), false);
    m_env.vpn->turnOffTunnel();
    m_env.vpn->stopTrafficTimer();
    // Nothing is awaited here: the task ends once the stop has been requested, not when the tunnel
    // is down. restartTunnel() therefore waits for that itself.
    co_return;
}

// --- Reconnect -------------------------------------------------------------------------------------

QCoro::Task<ReconnectResult> ConnectionControl::restartTunnel()
{
    QPointer<ConnectionControl> guard(this);
    co_await disconnect();
    qint64 waitMs = tuningFlag(kReconnectWaitMs);
    // A flag that is missing, zero or negative gives 3000 ms.
    if (waitMs < 1) waitMs = kDefaultReconnectWaitMs;
    TunnelStatusTracker *status = m_env.status;
    const platform::WaitUntil wentDown{[status] { return status->connectionState() == ConnectionState::Disconnected; },
                                       platform::Duration(waitMs),
                                       kReconnectPoll,
                                       this,
                                       {},
                                       m_env.clock,
                                       m_env.scheduler};
    const bool down = co_await platform::waitUntil(wentDown);
    // A null guard means this object was destroyed during the wait, so the result is returned
    // without touching a member.
    if (!guard) co_return ReconnectResult::NotActive;
    // Still going down: nothing is started, and the caller says what it means to it.
    if (!down) co_return ReconnectResult::DisconnectTimedOut;
    // Passing false marks this as the user's connect and stores the intent again, which
    // disconnect() has just cleared. ConnectStarted says that connect() has run, not that the
    // tunnel is up.
    co_await connect(false);
    co_return ReconnectResult::ConnectStarted;
}

QCoro::Task<> ConnectionControl::reconnect()
{
    QPointer<ConnectionControl> guard(this);
    const ReconnectResult result = co_await restartTunnel();
    // The user asked for it: a tunnel that would not go down is reported as a failed connect.
    if (guard && result == ReconnectResult::DisconnectTimedOut) handleConnectCompletion(reconnectTimeoutError());
}

QCoro::Task<ReconnectResult> ConnectionControl::reconnectIfActiveFor()
{
    const ConnectionState state = m_env.status->connectionState();
    // A tunnel that is still connecting counts as active, so it is restarted too. The other states
    // are left alone and give NotActive.
    if (state == ConnectionState::Connected || state == ConnectionState::Connecting) {
        track({{QStringLiteral("triggered"), QStringLiteral("true")}});
        const ReconnectResult result = co_await restartTunnel();
        co_return result;
    }
    track({{QStringLiteral("triggered"), QStringLiteral("false")}});
    co_return ReconnectResult::NotActive;
}

QCoro::Task<> ConnectionControl::reconnectIfActive()
{
    QPointer<ConnectionControl> guard(this);
    const ReconnectResult result = co_await reconnectIfActiveFor();
    // Nobody asked on screen (a new network profile from the service): no message, but the
    // configuration is checked again and the log says why the tunnel stayed as it was.
    if (guard && result == ReconnectResult::DisconnectTimedOut) {
        log(SupportLog::Event::VpnOn, QStringLiteral("reconnect skipped: the tunnel did not go down in time"));
        m_env.status->recheckConfiguration();
    }
}

// --- Self-heal -------------------------------------------------------------------------------------

QCoro::Task<> ConnectionControl::selfHealIfNeeded()
{
    const qint64 max = tuningFlag(kSelfHealMaxPerDay);
    if (max < 1) co_return;
    // The flag can lower the daily number but not raise it above the built-in cap.
    const qint64 limit = qMin<qint64>(max, kSelfHealDailyCap);
    platform::KeyValueStore &standard = *m_env.standardDefaults;
    const TunnelStatusTracker &status = *m_env.status;

    // A missing value reads as false, so self-heal stays out until a user connect has stored the
    // intent.
    if (!standard.boolValue(key(kUserIntentOnKey)).value_or(false)) co_return;
    if (!status.isConfigured()) co_return;
    if (status.connectionState() != ConnectionState::Disconnected) co_return;
    // Both the tracker's connection state and the tunnel status itself have to be down. If the two
    // disagree, the attempt is dropped.
    if (status.tunnelStatus() != VPNStatus::Disconnected) co_return;
    if (status.isServerChangeInProgress() || status.selfHealInProgress()) co_return;
    if (m_env.groupDefaults->boolValue(key(CrossProcessRequests::kUserInitiatedStopKey)).value_or(false)) co_return;

    const double now = m_env.clock->nowSecsF();
    // With no stored time the last attempt reads as 0, which is far enough back to pass the gap
    // test.
    if (now - standard.doubleValue(key(kSelfHealLastTsKey)).value_or(0.0) < kSelfHealMinGapSecs) co_return;
    const QString today = m_env.localDayStamp ? m_env.localDayStamp(qint64(now)) : QString();
    qint64 count = 0;
    // The count is valid only for the stored day; on another day it starts again from 0. With a
    // limit of 2, counts 0 and 1 go ahead and 2 stops.
    if (standard.stringValue(key(kSelfHealDayKey)) == today) {
        count = standard.intValue(key(kSelfHealCountKey)).value_or(0);
        if (count >= limit) co_return;
    }
    // Written before connecting, so a failed attempt uses up the quota as well. There is no
    // suspension between reading and writing these values, so another coroutine on the same thread
    // cannot slip in and use the same slot.
    standard.setString(key(kSelfHealDayKey), today);
    standard.setInt(key(kSelfHealCountKey), count + 1);
    standard.setDouble(key(kSelfHealLastTsKey), now);
    log(SupportLog::Event::VpnOn, QStringLiteral("self_heal state"));
    co_await connect(true);
}

// --- Silent repair (the health engine's) -----------------------------------------------------------

bool ConnectionControl::repairFailed(const QString &step)
{
    // The constant false lets a step record its name and end the repair in one co_return.
    m_env.status->setLastRepairFailStep(step);
    return false;
}

QCoro::Task<bool> ConnectionControl::waitForTunnelStatus(VPNStatus target, qint64 timeoutMs, health::RepairToken token)
{
    // A repair that lost its token stops waiting at once and reports the wait as failed.
    bool superseded = false;
    TunnelStatusTracker *status = m_env.status;
    // The target is tested before the token, so a status that has been reached counts even if the
    // token was lost meanwhile. `superseded` is captured by reference, which holds because it
    // lives in this coroutine's frame for the whole wait.
    const platform::WaitUntil reached{[status, target, token, &superseded] {
                                          if (status->tunnelStatus() == target) return true;
                                          superseded = !status->isRepairTokenCurrent(token);
                                          return superseded;
                                      },
                                      platform::Duration(timeoutMs),
                                      kRepairPoll,
                                      this,
                                      {},
                                      m_env.clock,
                                      m_env.scheduler};
    const bool held = co_await platform::waitUntil(reached);
    // The predicate also returns true for a lost token, to end the wait early, so `held` alone
    // does not mean that the target was reached.
    co_return held && !superseded;
}

QCoro::Task<bool> ConnectionControl::silentTunnelRestart(health::RepairToken token, qint64 startDelayMs,
                                                         qint64 connectTimeoutMs)
{
    TunnelStatusTracker &status = *m_env.status;
    // Only one repair may pass while the flag is set. The flag and the token are written before
    // the first suspension, so a second call already sees them.
    if (status.selfHealInProgress()) co_return repairFailed(kStepPrecondition);
    status.setSelfHealInProgress(true);
    status.setRepairToken(token);
    status.setLastRepairFailStep(std::nullopt);
    QPointer<ConnectionControl> guard(this);

    // The closure is a named local of the outer coroutine because its captures live in it and not
    // in the inner frame. A temporary would be gone once the steps resumed after a suspension.
    auto steps = [this, guard, token, startDelayMs, connectTimeoutMs]() -> QCoro::Task<bool> {
        TunnelStatusTracker &status = *m_env.status;
        VPNViewModel &vpn = *m_env.vpn;
        // Down.
        vpn.turnOffTunnel();
        vpn.stopTrafficTimer();
        // `guard &&` comes first, so a destroyed object yields false without its tracker being
        // read. A lost token is recorded as "precondition", a real timeout as "disconnect".
        if (!co_await waitForTunnelStatus(VPNStatus::Disconnected, kRepairDisconnectTimeoutMs, token))
            co_return guard &&repairFailed(status.isRepairTokenCurrent(token) ? kStepDisconnect : kStepPrecondition);
        if (!guard) co_return false;

        if (startDelayMs >= 1) {
            co_await platform::sleepFor(platform::Duration(startDelayMs), {}, *m_env.scheduler);
            if (!guard) co_return false;
        }

        // Whether the repair may still bring the tunnel up.
        if (!status.isRepairTokenCurrent(token) || status.isServerChangeInProgress() ||
            m_env.groupDefaults->boolValue(key(CrossProcessRequests::kUserInitiatedStopKey)).value_or(false) ||
            !status.isConfigured())
            co_return repairFailed(kStepPrecondition);

        // Up. A failed start shows only as a connected status that never comes.
        vpn.turnOnTunnel(0, std::nullopt, [](std::optional<VPNError>) {});
        if (co_await waitForTunnelStatus(VPNStatus::Connected, connectTimeoutMs, token)) co_return true;
        if (!guard) co_return false;
        vpn.turnOffTunnel();
        vpn.stopTrafficTimer();
        // The outcome of this wait is ignored, as the repair has failed either way; it gives the
        // abandoned start time to go down before the flags are released.
        co_await waitForTunnelStatus(VPNStatus::Disconnected, kRepairDisconnectTimeoutMs, token);
        co_return guard &&repairFailed(status.isRepairTokenCurrent(token) ? kStepConnect : kStepPrecondition);
    };
    // All steps return to this one place, so success and failure share the cleanup below.
    const bool result = co_await steps();
    if (!guard) co_return false;

    // A newer repair that took the token over keeps its flags.
    const auto current = status.repairToken();
    // A token that was already cleared also counts as ours, so the in-progress flag does not stay
    // set and block later repairs.
    if (!current || *current == token) {
        status.setSelfHealInProgress(false);
        status.setRepairToken(std::nullopt);
    }
    // Runs after the flags are settled and whatever the result, so the tracker takes in the status
    // the tunnel has now.
    applyRealStatus();
    co_return result;
}

void ConnectionControl::applyRealStatus()
{
    m_env.status->handleRawStatusDuringRepair(m_env.status->tunnelStatus());
}

} // namespace tunnel
