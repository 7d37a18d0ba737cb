#pragma once

#include "api/models/apiresponse.h"
#include "api/models/endpointresponses.h"
#include "health/healthtypes.h"
#include "tunnel/connectionstate.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

// What the home screen uses of the API client and of the tunnel's owner. The running application
// adapts the shared NetworkService and VPNManager (homeadapters.h); tests use fakes. Main thread.
namespace home {

class HomeApi {
public:
    virtual ~HomeApi() = default;
    // The configuration the client holds (at start-up the cached one); none without one.
    virtual std::optional<api::APIResponse> currentResponse() const = 0;
    // These throw api::APIError or platform::http::Error, as the client does.
    virtual QCoro::Task<api::APIResponse> fetchMainConfig() = 0;
    virtual QCoro::Task<api::VPNKeyResponse> getKey() = 0;
    virtual QCoro::Task<api::VPNKeyResponse> changeServer() = 0;
    // Whether the subscription-move entry is offered.
    virtual bool showsMoveButton() const = 0;
    // The service rejected the device clock.
    virtual bool deviceClockWrong() const = 0;
};

class HomeTunnel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual ConnectionState connectionState() const = 0;
    virtual bool isConfigured() const = 0;
    virtual bool isPermissionDenied() const = 0;
    // The tunnel extension waits for the user's approval in the system settings.
    virtual bool extensionNeedsApproval() const = 0;
    virtual bool selfHealInProgress() const = 0;
    virtual void setServerChangeInProgress(bool inProgress) = 0;
    virtual quint64 bytesReceived() const = 0;
    virtual quint64 bytesSent() const = 0;

    virtual QCoro::Task<> connect(bool automatic) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<bool> installConfiguration(QString wgQuickConfig) = 0;
    virtual QCoro::Task<> removeConfiguration(QString reason) = 0;
    virtual QCoro::Task<bool> checkConfigurationExists() = 0;
    virtual void setConfigured(bool configured) = 0;
    // The installed profile's wg-quick text; none without a usable profile.
    virtual QCoro::Task<std::optional<QString>> installedConfiguration() = 0;
    // The installed profile's server address; none without a usable profile.
    virtual QCoro::Task<std::optional<QString>> serverAddress() = 0;
    // True when an extension that waited for approval is active now.
    virtual QCoro::Task<bool> refreshExtensionState() = 0;

signals:
    void connectionStateChanged();
    void configuredChanged();
    void extensionStateChanged();
    void trafficChanged();
};

// Notification permission as the key fetch asks for it. The desktop asks no permission, so the
// application's adapter reports Authorized.
enum class PushAuthorization { NotDetermined, Denied, Authorized, Provisional, Ephemeral };

class HomePush {
public:
    virtual ~HomePush() = default;
    virtual QCoro::Task<PushAuthorization> checkAuthorizationStatus() = 0;
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    virtual QCoro::Task<> registerIfAuthorized() = 0;
    virtual void openNotificationSettings() = 0;
};

// What the home screen shows of the connection health engine and asks of it. The application adapts
// the shared SmartStatusEngine (homeadapters.h).
class HomeHealth : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual health::SmartStatusHealth health() const = 0;
    virtual std::optional<health::SmartStatusDiagnosis> diagnosis() const = 0;
    // Without a policy the engine is off: a connected tunnel shows as plainly connected.
    virtual bool hasPolicy() const = 0;
    // The engine's caption of the connected state; empty without a policy.
    virtual QString statusText() const = 0;
    virtual QString refreshOkText() const = 0;
    virtual bool debugGestureEnabled() const = 0;
    // Continuous-clock seconds at the last verified refresh; 0 before one.
    virtual double refreshVerifiedAt() const = 0;

    virtual void reshowDiagnosisDialog() = 0;
    virtual void showDebugTestMenu() = 0;
    virtual void showPreConnectNoInternetDialog(std::function<void()> onRetry) = 0;
    virtual void resetHealth(health::SmartStatusResetReason reason) = 0;
    // Also ends the tunnel owner's server-change mode.
    virtual void onServerChangeFinished(bool success) = 0;

    // The machine's own network underneath the tunnel, as the engine's path monitor sees it.
    virtual health::PhysicalPathStatus physicalPathStatus() const = 0;
    virtual bool hasUsablePhysicalInterface() const = 0;

signals:
    // Health, diagnosis or policy changed.
    void changed();
    void refreshVerifiedAtChanged();
};

} // namespace home
