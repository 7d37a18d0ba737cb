#pragma once

#include "app/tunnelport.h"
#include "platform/clock/clock.h"
#include "ui/overlay/overlaydialog.h"

#include <QCoroTask>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace platform {
class CancellationToken;
class NotificationHub;
} // namespace platform

namespace app {

class DelayedTasksManager;

// The commands the service sends in remote notifications: "review", "dismiss", "delkey" and
// "force_update"; the first one found in the payload runs. Main thread, one handler per
// notification.
class SilentPushHandler {
public:
    static constexpr platform::Duration kKeyCheckTimeout{20'000};
    static constexpr auto kReviewDialogId = "silent_push_review";
    static constexpr auto kReviewTaskName = "ReviewAlert";

    struct Environment {
        TunnelPort *tunnel = nullptr;
        DelayedTasksManager *delayedTasks = nullptr;
        platform::NotificationHub *notifications = nullptr;
        platform::Scheduler *scheduler = nullptr;
        std::function<bool()> isActive;
        std::function<void(ui::OverlayDialog)> present;
        // Opens the store's review page; absent where there is none.
        std::function<void()> openReviewPage;
        // Closes sheets attached to the application's windows.
        std::function<void()> endSheets;
        // Fetches the main configuration with the trusted device identifier and gives its
        // "key_data"; throws when the request fails or the identifier cannot be trusted.
        std::function<QCoro::Task<std::optional<QString>>(platform::CancellationToken)> fetchKeyData;
        std::function<void()> checkVersion;
    };

    explicit SilentPushHandler(Environment env);

    QCoro::Task<> handle(QVariantMap userInfo);
    QCoro::Task<> handleReviewRequest(QVariantMap review);
    void handleDismiss();
    QCoro::Task<> handleDeleteVPNKey();
    void handleForceUpdate();

    static ui::OverlayDialog reviewDialog(const QString &title, const QString &message, const QString &reviewButton,
                                          const QString &dismissButton, std::function<void()> openReviewPage);

private:
    Environment m_env;
};

} // namespace app
