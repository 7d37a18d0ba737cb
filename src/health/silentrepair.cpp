/*
 * Spends one of a connection's limited tunnel restarts and reports how it went. The attempt
 * counter sits in the shared state record, where the engine also reads it to choose between
 * Checking and Rechecking. Callers ask mayRepair first, since spend itself checks no limit.
 */
#include "health/silentrepair.h"

namespace health {

SilentRepair::SilentRepair(SmartStatusContext context)
    : m_ctx(std::move(context)), m_state(m_ctx.state), m_services(m_ctx.services)
{
}

bool SilentRepair::mayRepair(const SmartStatusPolicy &policy) const
{
    return m_state.repairAttempt < policy.repairAttempts && m_services.appActive() &&
           !m_services.serverChangeInProgress() && m_services.tunnelConnected();
}

void SilentRepair::giveBack()
{
    m_state.repairAttempt = 0;
}

QCoro::Task<std::optional<bool>> SilentRepair::spend(SmartStatusPolicy policy)
{
    // The engine may be destroyed while the restart is awaited. The member references then dangle,
    // so after the wait this local pointer is read before anything else.
    const std::weak_ptr<int> life = m_state.life;
    ++m_state.repairAttempt;
    // Copied before the wait because giveBack may zero the counter meanwhile, and the failure line
    // must carry the same number as the start line.
    const qint64 attempt = m_state.repairAttempt;
    m_services.log(SupportLog::Event::VpnRepair,
                   QStringLiteral("n=") + QString::number(attempt) +
                       (m_state.repairArmedByResume ? QStringLiteral(" resume") : QString()));
    m_services.flushAppOpened();
    m_ctx.setHealth(SmartStatusHealth::Repairing);
    SmartStatusVPNHooks *v = m_services.vpn();
    bool repaired = false;
    // The restart is the tunnel owner's: cancelling the cycle does not stop it, only the token does.
    if (v)
        repaired =
            co_await v->silentTunnelRestart(RepairToken::make(), policy.repairDelayMs, policy.repairConnectTimeoutMs);
    if (life.expired()) co_return std::nullopt;
    if (!repaired) {
        QString line = QStringLiteral("n=") + QString::number(attempt) + QStringLiteral(" fail");
        if (auto *owner = m_services.vpn())
            if (const auto step = owner->lastRepairFailStep()) line += QLatin1Char(' ') + *step;
        m_services.log(SupportLog::Event::VpnRepair, line);
    }
    co_return repaired;
}

} // namespace health
