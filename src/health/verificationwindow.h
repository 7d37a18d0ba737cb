#pragma once

#include "health/healthtypes.h"
#include "health/smartstatuspolicy.h"
#include "health/smartstatusstate.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>

namespace health {

// One verification window: it polls the tunnel's counters, probes through the tunnel when the
// counters alone prove nothing, and ends verified, failed, inconclusive or aborted. A window holds
// a process activity while it runs; the one running sits in the state record's `activeWindow`.
class VerificationWindow {
public:
    static constexpr auto kActivityReason = "smartstatus.verify";
    // A window outliving this much background time is abandoned.
    static constexpr platform::Duration kBackgroundExpiry{25000};
    // How long a forced outcome of the debug override takes.
    static constexpr platform::Duration kDebugWait{1200};

    explicit VerificationWindow(SmartStatusContext context);

    // Runs one window. `fresh` after a connect or a repair (the handshake must be new), a recheck
    // otherwise; `quiet` leaves the health on screen as it is; `resume` shows a refresh.
    QCoro::Task<VerifyOutcome> run(bool fresh, bool quiet, bool resume, const SmartStatusPolicy &policy,
                                   platform::CancellationToken token);
    // Ends the running window, if any: its probe is cancelled and its activity ended.
    void endActive();

private:
    void end(const std::shared_ptr<VerificationWindowContext> &window);
    std::optional<VerifyAbortReason> checkAbort(Instant lastTick, Instant maxGap) const;
    void logVerifyFail(const QString &detail);

    SmartStatusContext m_ctx;
    SmartStatusState &m_state;
    SmartStatusServices &m_services;
};

} // namespace health
