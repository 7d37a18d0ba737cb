#pragma once

#include "api/models/apiresponse.h"
#include "api/models/endpointresponses.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AnalyticsManager;

namespace platform {
class Clock;
class KeyValueStore;
class Scheduler;
} // namespace platform

namespace transfer {

// What the transfer and migration screens use of the rest of the application. Members left empty
// take the process-wide instances (standard() fills every one of them); tests pass their own.
struct TransferServices {
    std::function<std::optional<api::APIResponse>()> currentResponse;
    // Calls `changed` on every newly published main configuration while `context` lives.
    std::function<void(QObject *context, std::function<void()> changed)> watchResponse;
    std::function<QCoro::Task<api::MoveCodeResponse>(QString userAccount)> requestMoveCode;
    std::function<QCoro::Task<api::TransferResponse>(QString userAccount, QString code)> moveSubscription;
    // Loads the main configuration again (the published answer follows); may throw.
    std::function<QCoro::Task<>()> fetchMainConfig;
    // This device's identifier, read at the time of the call.
    std::function<QString()> deviceID;
    std::function<void(const QString &text)> copyText;
    std::function<std::optional<QString>()> pasteText;
    std::function<void(const QString &text)> showSuccessToast;
    // Opens a download page outside the application; false when refused.
    std::function<bool(const QString &url)> openExternal;
    // An in-process notification without user information ("RefreshMainAPI", "SwitchToHome").
    std::function<void(const QString &name)> post;
    // A line of the diagnostic log in the transfer or the migration category.
    std::function<void(const QString &line)> logTransfer;
    std::function<void(const QString &line)> logMigration;
    platform::KeyValueStore *defaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    AnalyticsManager *analytics = nullptr;

    static TransferServices standard();
    // `services` with its empty members filled from standard().
    static TransferServices completed(TransferServices services);
};

} // namespace transfer
