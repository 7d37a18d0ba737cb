// The health engine's silent repair of the connection manager.

#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/waituntil.h"
#include "tunnel/vpnmanager.h"

#include <QPointer>

namespace tunnel {

using platform::netext::VPNStatus;

namespace {
const QString kStepPrecondition = QStringLiteral("precondition");
const QString kStepDisconnect = QStringLiteral("disconnect");
const QString kStepConnect = QStringLiteral("connect");
} // namespace

// Records the failed step and returns false, so a caller can store the reason and report the
// failure in one co_return.
bool VPNManager::repairFailed(const QString &step)
{
    m_lastRepairFailStep = step;
    return false;
}

QCoro::Task<bool> VPNManager::waitForTunnelStatus(VPNStatus target, qint64 timeoutMs, health::RepairToken token)
{
    // A repair that lost its token stops waiting at once and reports the wait as failed.
    bool superseded = false;
    // The target is tested before the token, so a target reached in the same poll that would find
    // the token lost still counts as success. Either finding ends the wait.
    const platform::WaitUntil reached{[this, target, token, &superseded] {
                                          if (tunnelStatus() == target) return true;
                                          superseded = !isTokenCurrent(token);
                                          return superseded;
                                      },
                                      platform::Duration(timeoutMs),
                                      kRepairPoll,
                                      this,
                                      {},
                                      &clock(),
                                      &scheduler()};
    const bool held = co_await platform::waitUntil(reached);
    // The predicate also returns true for a lost token, so held alone would report a superseded
    // wait as a reached status.
    co_return held && !superseded;
}

// Takes the tunnel down, waits for that, then brings it up again under one token. This object can
// be destroyed during a wait, so guard is tested after it before members are touched again.
QCoro::Task<bool> VPNManager::silentTunnelRestart(health::RepairToken token, qint64 startDelayMs,
                                                  qint64 connectTimeoutMs)
{
    if (m_selfHealInProgress) co_return repairFailed(kStepPrecondition);
    m_selfHealInProgress = true;
    m_repairToken = token;
    m_lastRepairFailStep.reset();
    QPointer<VPNManager> guard(this);

    // The captures live in the closure and not in the coroutine frame, so steps has to stay in
    // scope until its await below has ended.
    auto steps = [this, guard, token, startDelayMs, connectTimeoutMs]() -> QCoro::Task<bool> {
        // Down.
        m_vpnViewModel->turnOffTunnel();
        m_vpnViewModel->stopTrafficTimer();
        if (!co_await waitForTunnelStatus(VPNStatus::Disconnected, kRepairDisconnectTimeoutMs, token))
            co_return guard &&repairFailed(isTokenCurrent(token) ? kStepDisconnect : kStepPrecondition);
        if (!guard) co_return false;

        // The delay comes before the checks below, so a lost token, a server change or a user stop
        // that happens during the sleep still prevents the start. A value of 0 or less skips the
        // sleep.
        if (startDelayMs >= 1) {
            co_await platform::sleepFor(platform::Duration(startDelayMs), {}, scheduler());
            if (!guard) co_return false;
        }

        // Whether the repair may still bring the tunnel up.
        if (!isTokenCurrent(token) || m_isServerChangeInProgress ||
            group().boolValue(QString::fromLatin1(kUserInitiatedStopKey)).value_or(false) || !m_isConfigured)
            co_return repairFailed(kStepPrecondition);

        // Up. A failed start shows only as a connected status that never comes.
        m_vpnViewModel->turnOnTunnel(0, std::nullopt, [](std::optional<platform::netext::VPNError>) {});
        if (co_await waitForTunnelStatus(VPNStatus::Connected, connectTimeoutMs, token)) co_return true;
        if (!guard) co_return false;
        // Once the connected status has failed to come, the tunnel is asked down again so that a
        // late start is not left running. The result of the second wait is ignored: the reported
        // step depends on the token alone.
        m_vpnViewModel->turnOffTunnel();
        m_vpnViewModel->stopTrafficTimer();
        co_await waitForTunnelStatus(VPNStatus::Disconnected, kRepairDisconnectTimeoutMs, token);
        co_return guard &&repairFailed(isTokenCurrent(token) ? kStepConnect : kStepPrecondition);
    };
    const bool result = co_await steps();
    if (!guard) co_return false;

    // A newer repair that took the token over keeps its flags.
    if (!m_repairToken || *m_repairToken == token) {
        m_selfHealInProgress = false;
        m_repairToken.reset();
    }
    // Runs on success and failure alike, after the flags above are settled, so the handler works
    // from the status the tunnel has now.
    applyRealStatus();
    co_return result;
}

void VPNManager::applyRealStatus()
{
    handleRawStatusDuringRepair(tunnelStatus());
}

} // namespace tunnel
