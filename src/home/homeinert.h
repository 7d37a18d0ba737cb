#pragma once

#include "api/models/apierror.h"
#include "home/homeports.h"

namespace home {

// What a home screen shown without the application's services talks to: no configuration, no
// service, no tunnel profile.
class InertHomeApi final : public HomeApi {
public:
    std::optional<api::APIResponse> currentResponse() const override { return std::nullopt; }
    // There is no co_await or co_return in the body, so this is an ordinary function: it throws at
    // the call itself, before a Task exists. A try block has to enclose the call and not only the
    // co_await.
    QCoro::Task<api::APIResponse> fetchMainConfig() override { throw api::APIError{QStringLiteral("NO_URL"), {}, {}}; }
    QCoro::Task<api::VPNKeyResponse> getKey() override { throw api::APIError{QStringLiteral("NO_URL"), {}, {}}; }
    QCoro::Task<api::VPNKeyResponse> changeServer() override { throw api::APIError{QStringLiteral("NO_URL"), {}, {}}; }
    bool showsMoveButton() const override { return false; }
    bool deviceClockWrong() const override { return false; }
};

class InertHomeTunnel final : public HomeTunnel {
public:
    using HomeTunnel::HomeTunnel;
    ConnectionState connectionState() const override { return ConnectionState::Disconnected; }
    bool isConfigured() const override { return false; }
    bool isPermissionDenied() const override { return false; }
    bool extensionNeedsApproval() const override { return false; }
    bool selfHealInProgress() const override { return false; }
    void setServerChangeInProgress(bool) override {}
    quint64 bytesReceived() const override { return 0; }
    quint64 bytesSent() const override { return 0; }
    QCoro::Task<> connect(bool) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<bool> installConfiguration(QString) override { co_return false; }
    QCoro::Task<> removeConfiguration(QString) override { co_return; }
    QCoro::Task<bool> checkConfigurationExists() override { co_return false; }
    // The value is dropped, so isConfigured() stays false even after setConfigured(true).
    void setConfigured(bool) override {}
    QCoro::Task<std::optional<QString>> installedConfiguration() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> serverAddress() override { co_return std::nullopt; }
    QCoro::Task<bool> refreshExtensionState() override { co_return false; }
};

} // namespace home
