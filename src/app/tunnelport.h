#pragma once

#include "platform/netext/netext.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <optional>

namespace app {

// The tunnel's connection state as the shell reads it, least to most active.
enum class TunnelState { Disconnected, Connecting, Connected, Disconnecting };

// What the shell (tray menu, widget bridge, links, launch) uses of the tunnel owner. The running
// application adapts the shared VPNManager; tests use a fake. Main thread.
class TunnelPort : public QObject {
    Q_OBJECT
public:
    virtual TunnelState state() const = 0;
    virtual bool isConfigured() const = 0;
    virtual quint64 bytesReceived() const = 0;
    virtual quint64 bytesSent() const = 0;
    virtual std::optional<QString> tunnelAddress() const = 0;
    // When the running tunnel came up, if the tunnel reports it.
    virtual std::optional<QDateTime> connectDate() const = 0;
    // The profile is loaded and has a session.
    virtual bool profileReady() const = 0;
    // The system's status of the tunnel: the profile's session, else the last one published.
    virtual platform::netext::VPNStatus vpnStatus() const = 0;

    virtual QCoro::Task<> connect(bool automatic) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<> selfHealIfNeeded() = 0;
    virtual QCoro::Task<bool> checkConfigurationExists() = 0;
    virtual void setConfigured(bool configured) = 0;
    // Removes the application's profile for `reason`; true when it was removed.
    virtual QCoro::Task<bool> removeConfiguration(QString reason) = 0;

signals:
    void stateChanged();
    void configuredChanged();
    void bytesReceivedChanged();
};

} // namespace app
