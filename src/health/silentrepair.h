#pragma once

#include "health/smartstatuspolicy.h"
#include "health/smartstatusstate.h"

#include <QCoroTask>

#include <optional>

namespace health {

// The silent repair: when the fault looks like ours the tunnel owner restarts the tunnel quietly,
// at most `repairAttempts` times per connection. The count lives in the state record; a fresh
// connect, a reset and a proof by traffic give the repairs back.
class SilentRepair {
public:
    explicit SilentRepair(SmartStatusContext context);

    // Whether a repair may run now: one left on this connection, the application active, no server
    // change under way and the tunnel up.
    bool mayRepair(const SmartStatusPolicy &policy) const;
    // Spends one repair: logs it, has the tunnel restarted with a fresh token and logs a failure
    // with the step that failed. Whether the restart succeeded; none when the engine went away.
    QCoro::Task<std::optional<bool>> spend(SmartStatusPolicy policy);
    // The connection gets its repairs back.
    void giveBack();

private:
    SmartStatusContext m_ctx;
    SmartStatusState &m_state;
    SmartStatusServices &m_services;
};

} // namespace health
