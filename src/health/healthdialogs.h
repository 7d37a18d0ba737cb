#pragma once

#include "health/healthtypes.h"
#include "health/smartstatuspolicy.h"
#include "health/smartstatusstate.h"
#include "ui/overlay/overlaydialog.h"

#include <functional>

namespace health {

// The engine's dialogs: what each says and does, when one may be shown (the policy's switch per
// diagnosis, the cooldown per class of dialog), and the clock dialog in place of a diagnosis while
// the device clock is wrong. They go to the overlay centre with priority 10.
class HealthDialogs {
public:
    // `recheck` is what "Проверить ещё раз" and its kin ask of the engine.
    HealthDialogs(SmartStatusContext context, std::function<void()> recheck);

    // The dialogs the engine removes together.
    static const QStringList &diagnosisDialogIDs();
    static constexpr auto kPreConnectNoInternetID = "smart_status_pre_connect_no_internet";
    static constexpr auto kClockDialogID = "smart_status_clock";

    static ui::OverlayDialog preConnectNoInternetDialog(std::function<void()> onRetry);
    static ui::OverlayDialog clockDialog(std::function<void()> onOpenSettings, std::function<void()> onRetry);
    static ui::OverlayDialog diagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy,
                                             bool subscriptionExpired, std::function<void()> onChangeServer,
                                             std::function<void()> onRecheck, std::function<void()> onSubscription);
    // Whether the policy shows a dialog for the diagnosis.
    static bool dialogSwitch(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy);

    void showPreConnectNoInternet(std::function<void()> onRetry);
    // The diagnosis's dialog, unless switched off, out of place or within its class's cooldown.
    void offer(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy);
    // The dialog of the current problem again (a tap on the problem status).
    void reshow();
    // The next diagnosis's dialog shows whatever the cooldown says.
    void forgetCooldown();

private:
    void present(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy);

    SmartStatusContext m_ctx;
    SmartStatusState &m_state;
    SmartStatusServices &m_services;
    std::function<void()> m_recheck;
};

} // namespace health
