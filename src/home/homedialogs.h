#pragma once

#include "ui/overlay/overlaydialog.h"

#include <functional>

namespace home {

// The home screen's catalogue of dialogs, and the few dialogs of other subsystems kept with them
// so that every dialog text lives in one place. Each factory returns a ready request; the caller
// decides when to hand it to OverlayCenter::present().
struct HomeDialogs {
    // After an update of the tunnel extension the reconnect did not bring the tunnel back.
    static ui::OverlayDialog sysextUpdateReconnectFailed(std::function<void()> onRetry);
    // Asks before the support chat is cleared.
    static ui::OverlayDialog chatClearConfirm(std::function<void()> onConfirm);
};

} // namespace home
