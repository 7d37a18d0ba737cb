/*
 * Declares three adapters that let the home screen work against abstract ports while the real
 * service, tunnel manager and health engine stay behind them. Each one stores plain references and
 * no state of its own, so reads show the wrapped object's present state. The two QObject-based
 * adapters also relay change signals, linked in their constructors.
 */
#pragma once

#include "home/homeports.h"

namespace api {
// Forward declarations are enough because the wrapped classes appear here as references; their
// headers are needed just in the source file.
class DeviceClockCheck;
class NetworkService;
} // namespace api
namespace health {
class SmartStatusEngine;
}
namespace tunnel {
class VPNManager;
}

// The home screen's ports over the application's API client and tunnel owner.
namespace home {

// Has no signals of its own, so callers learn of a new answer by awaiting a request or by reading
// currentResponse.
class NetworkServiceHomeApi final : public HomeApi {
public:
    NetworkServiceHomeApi(api::NetworkService &service, api::DeviceClockCheck &clockCheck);

    std::optional<api::APIResponse> currentResponse() const override;
    QCoro::Task<api::APIResponse> fetchMainConfig() override;
    QCoro::Task<api::VPNKeyResponse> getKey() override;
    QCoro::Task<api::VPNKeyResponse> changeServer() override;
    bool showsMoveButton() const override;
    bool deviceClockWrong() const override;

private:
    // Both objects are borrowed and must outlive this adapter and the requests it has started.
    api::NetworkService &m_service;
    api::DeviceClockCheck &m_clockCheck;
};

// The QObject parent owns the adapter, not the manager behind it.
class VPNManagerHomeTunnel final : public HomeTunnel {
    Q_OBJECT
public:
    explicit VPNManagerHomeTunnel(tunnel::VPNManager &manager, QObject *parent = nullptr);

    ConnectionState connectionState() const override;
    bool isConfigured() const override;
    bool isPermissionDenied() const override;
    bool extensionNeedsApproval() const override;
    bool selfHealInProgress() const override;
    void setServerChangeInProgress(bool inProgress) override;
    quint64 bytesReceived() const override;
    quint64 bytesSent() const override;

    // Hides QObject::connect inside this class, so signal links made here need the QObject::
    // prefix.
    QCoro::Task<> connect(bool automatic) override;
    QCoro::Task<> disconnect() override;
    // By value, because a reference parameter could dangle once the coroutine suspends.
    QCoro::Task<bool> installConfiguration(QString wgQuickConfig) override;
    QCoro::Task<> removeConfiguration(QString reason) override;
    QCoro::Task<bool> checkConfigurationExists() override;
    void setConfigured(bool configured) override;
    QCoro::Task<std::optional<QString>> installedConfiguration() override;
    QCoro::Task<std::optional<QString>> serverAddress() override;
    QCoro::Task<bool> refreshExtensionState() override;

private:
    tunnel::VPNManager &m_manager;
};

// Combines display texts, dialogs and path information from one engine, so the screen needs no
// access to the engine itself.
class SmartStatusHomeHealth final : public HomeHealth {
    Q_OBJECT
public:
    explicit SmartStatusHomeHealth(health::SmartStatusEngine &engine, QObject *parent = nullptr);

    health::SmartStatusHealth health() const override;
    std::optional<health::SmartStatusDiagnosis> diagnosis() const override;
    bool hasPolicy() const override;
    QString statusText() const override;
    QString refreshOkText() const override;
    bool debugGestureEnabled() const override;
    double refreshVerifiedAt() const override;
    void reshowDiagnosisDialog() override;
    void showDebugTestMenu() override;
    void showPreConnectNoInternetDialog(std::function<void()> onRetry) override;
    void resetHealth(health::SmartStatusResetReason reason) override;
    void onServerChangeFinished(bool success) override;
    health::PhysicalPathStatus physicalPathStatus() const override;
    bool hasUsablePhysicalInterface() const override;

private:
    health::SmartStatusEngine &m_engine;
};

} // namespace home
