#pragma once

#include "api/models/infoalert.h"
#include "ui/overlay/overlaydialog.h"

#include <functional>
#include <optional>

namespace home {

// The home screen's catalogue of dialogs, and the few dialogs of other subsystems kept with them
// so that every dialog text lives in one place. Each factory returns a ready request; the caller
// decides when to hand it to OverlayCenter::present().
struct HomeDialogs {
    using Action = std::function<void()>;

    static ui::OverlayDialog homeKeyError(const std::optional<QString> &message, const QString &title, Action onOK);
    static ui::OverlayDialog homeConnectionError(const std::optional<QString> &message, Action onRetry,
                                                 Action onChangeServer);
    static ui::OverlayDialog homeSysextApproval(Action onOpenSettings);
    static ui::OverlayDialog homeVPNPermission(Action onRetry, Action onCancel);
    // The three dialogs of a blocked switch; callers pass one id so that at most one is queued.
    static ui::OverlayDialog noInternet(const QString &id, Action onRetry);
    static ui::OverlayDialog serverUnreachable(const QString &id, Action onRetry, Action onSupport);
    static ui::OverlayDialog wrongClock(const QString &id, Action onRetry, Action onOpenSettings);
    // The key storage (Secret Service) is missing or locked: nothing can be asked of the server.
    static ui::OverlayDialog keyStorageUnavailable(const QString &id, Action onRetry);
    static ui::OverlayDialog homeServerChangeError(const QString &message, const QString &title);
    static ui::OverlayDialog homePushPermission(Action onAllow, Action onDeny);
    static ui::OverlayDialog homePushWaiting(Action onCancel);
    static ui::OverlayDialog homePushDenied(Action onOpenSettings, Action onCancel);

    // The dialogs a server alert opens. `openLink` receives the alert's present-button link
    // (none when it does not parse).
    static ui::OverlayDialog infoAlertPresent(const api::InfoAlert &alert);
    static ui::OverlayDialog infoAlertRedirectPresent(const api::InfoAlert &alert,
                                                      std::function<void(const QUrl &)> openLink);
    // `onAction` receives a button's trimmed function and its link (else the alert's).
    using AlertAction = std::function<void(const QString &function, const std::optional<QString> &link)>;
    static ui::OverlayDialog infoAlertDialog(const api::InfoAlert &alert, int index, AlertAction onAction);
    // One button of an alert dialog; none when its text is blank.
    static std::optional<ui::OverlayDialogButton>
    infoAlertButton(const api::InfoAlertDialogButton &button, const api::InfoAlert &alert, const AlertAction &onAction);

    // After an update of the tunnel extension the reconnect did not bring the tunnel back.
    static ui::OverlayDialog sysextUpdateReconnectFailed(std::function<void()> onRetry);
    // Asks before the support chat is cleared.
    static ui::OverlayDialog chatClearConfirm(std::function<void()> onConfirm);
    // Asks before an update restarts the application.
    static ui::OverlayDialog appUpdateConfirm(Action onConfirm);
};

} // namespace home
