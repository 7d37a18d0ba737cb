#pragma once

#include "health/healthtypes.h"
#include "health/smartstatuspolicy.h"
#include "health/smartstatusstate.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>

namespace health {

class HealthDialogs;

// The diagnosis around the tunnel once a window failed: bypass probes per kind of physical
// interface (Russian-side and foreign destinations at once) name the fault, and the verdict that
// stands is published with its dialog.
class HealthDiagnosis {
public:
    HealthDiagnosis(SmartStatusContext context, HealthDialogs &dialogs);

    // The verdict; none when it may not run or came too late to count (the application left the
    // foreground, a server change is under way, the tunnel went down), with the health put back.
    QCoro::Task<std::optional<SmartStatusVerdict>> run(SmartStatusPolicy policy, platform::CancellationToken token);
    // Shows the verdict: the problem, its diagnosis, its log line when it changed, and its dialog.
    void publish(const SmartStatusVerdict &verdict, const SmartStatusPolicy &policy);
    // A handshake seen lately enough, and not before the last network change.
    bool hasFreshHandshakeProof(const SmartStatusPolicy &policy) const;

private:
    QCoro::Task<SmartStatusVerdict> diagnose(SmartStatusPolicy policy, platform::CancellationToken token);
    // Our side, or the subscription ran out when it looks so.
    SmartStatusDiagnosis expiryChoice(const SmartStatusPolicy &policy) const;

    SmartStatusContext m_ctx;
    SmartStatusState &m_state;
    SmartStatusServices &m_services;
    HealthDialogs &m_dialogs;
};

} // namespace health
