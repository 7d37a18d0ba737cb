#pragma once

#include "platform/netext/netext.h"

#include <QString>

#include <optional>

namespace tunnel {

// What the tunnel's owner reports for the user to hear about. The tunnel side decides nothing
// about words, dialogs or toasts: the home side's presenter does.
struct TunnelOutcome {
    enum class Kind {
        // A connect failed; `error` says why.
        ConnectFailed,
        // The tunnel extension cannot run yet: the user must approve it (`osMajor` picks the
        // instruction), restart the computer, or it failed to activate (`message`).
        ExtensionNeedsApproval,
        ExtensionNeedsReboot,
        ExtensionFailed,
        // The post-connect health check found the extension dead; the tunnel was stopped.
        ExtensionCrashed,
        // The launch-time update of the extension while the tunnel is on: started (a reconnect
        // follows), replaced and connected again, the tunnel did not come back, and finished
        // (after any of the previous two, or after an approval or reboot the update needs).
        ExtensionUpdateStarted,
        ExtensionUpdateApplied,
        ExtensionUpdateReconnectFailed,
        ExtensionUpdateFinished,
    };

    Kind kind = Kind::ConnectFailed;
    std::optional<platform::netext::VPNError> error; // ConnectFailed
    QString message;                                 // ExtensionFailed
    int osMajor = 0;                                 // ExtensionNeedsApproval

    static TunnelOutcome connectFailed(platform::netext::VPNError e)
    {
        TunnelOutcome o;
        o.kind = Kind::ConnectFailed;
        o.error = std::move(e);
        return o;
    }
    static TunnelOutcome of(Kind kind)
    {
        TunnelOutcome o;
        o.kind = kind;
        return o;
    }
};

} // namespace tunnel

namespace tunnel {

// How a reconnect ended: the tunnel was off (nothing done); it went down and a connect was
// started; or it did not go down within the wait, and nothing was started.
enum class ReconnectResult { NotActive, ConnectStarted, DisconnectTimedOut };

} // namespace tunnel
