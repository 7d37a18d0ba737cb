/*
 * Declares the adapter through which the application shell reaches the tunnel manager as a
 * TunnelPort.
 */
#pragma once

#include "app/tunnelport.h"

namespace tunnel {
// A forward declaration is enough because the class holds only a reference.
class VPNManager;
}

namespace app {

// The shell's view of the shared tunnel owner.
class VPNManagerTunnel final : public TunnelPort {
    Q_OBJECT
public:
    explicit VPNManagerTunnel(tunnel::VPNManager &manager, QObject *parent = nullptr);

    TunnelState state() const override;
    bool isConfigured() const override;
    quint64 bytesReceived() const override;
    quint64 bytesSent() const override;
    std::optional<QString> tunnelAddress() const override;
    // No start time is available here, so WidgetCommandCenter falls back to the moment it first
    // saw the tunnel connected.
    std::optional<QDateTime> connectDate() const override { return std::nullopt; }
    bool profileReady() const override;
    platform::netext::VPNStatus vpnStatus() const override;

    QCoro::Task<> connect(bool automatic) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> selfHealIfNeeded() override;
    QCoro::Task<bool> checkConfigurationExists() override;
    void setConfigured(bool configured) override;
    QCoro::Task<bool> removeConfiguration(QString reason) override;

private:
    // Not owned; it has to stay alive as long as this object.
    tunnel::VPNManager &m_manager;
};

} // namespace app
