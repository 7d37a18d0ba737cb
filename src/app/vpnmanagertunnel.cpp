/*
 * Adapts the shared VPN manager to the TunnelPort interface. Queries and coroutine calls are
 * forwarded to the manager, and its change signals are relayed as the port's own, so no tunnel
 * state is cached here. The manager is held by reference and must outlive this object.
 */
#include "app/vpnmanagertunnel.h"

#include "tunnel/vpnmanager.h"

namespace app {

VPNManagerTunnel::VPNManagerTunnel(tunnel::VPNManager &manager, QObject *parent) : m_manager(manager)
{
    setParent(parent);
    QObject::connect(&m_manager, &tunnel::VPNManager::connectionStateChanged, this, &TunnelPort::stateChanged);
    QObject::connect(&m_manager, &tunnel::VPNManager::isConfiguredChanged, this, &TunnelPort::configuredChanged);
    // Traffic changes come from the view model, which is looked up once. Without one at
    // construction the signal is not relayed, though bytesReceived() still asks the manager.
    if (auto *vm = m_manager.vpnViewModel())
        QObject::connect(vm, &tunnel::VPNViewModel::bytesReceivedChanged, this, &TunnelPort::bytesReceivedChanged);
}

TunnelState VPNManagerTunnel::state() const
{
    switch (m_manager.connectionState()) {
    case ConnectionState::Disconnected:
        return TunnelState::Disconnected;
    case ConnectionState::Connecting:
        return TunnelState::Connecting;
    case ConnectionState::Connected:
        return TunnelState::Connected;
    case ConnectionState::Disconnecting:
        return TunnelState::Disconnecting;
    }
    // Reached only by a value outside the four enumerators. With no default label, the compiler
    // can warn when a new state is left unmapped.
    return TunnelState::Disconnected;
}

bool VPNManagerTunnel::isConfigured() const
{
    return m_manager.isConfigured();
}
quint64 VPNManagerTunnel::bytesReceived() const
{
    return m_manager.bytesReceived();
}
quint64 VPNManagerTunnel::bytesSent() const
{
    return m_manager.bytesSent();
}
std::optional<QString> VPNManagerTunnel::tunnelAddress() const
{
    return m_manager.currentTunnelAddress();
}

bool VPNManagerTunnel::profileReady() const
{
    // Either link may be null while the profile is still loading, so the chain stops at the first
    // missing one and reports false.
    const auto *vm = m_manager.vpnViewModel();
    return vm && vm->tunnelManager() && vm->tunnelManager()->connection();
}

platform::netext::VPNStatus VPNManagerTunnel::vpnStatus() const
{
    return m_manager.tunnelStatus();
}

QCoro::Task<> VPNManagerTunnel::connect(bool automatic)
{
    return m_manager.connect(automatic);
}
QCoro::Task<> VPNManagerTunnel::disconnect()
{
    return m_manager.disconnect();
}
QCoro::Task<> VPNManagerTunnel::selfHealIfNeeded()
{
    return m_manager.selfHealIfNeeded();
}
QCoro::Task<bool> VPNManagerTunnel::checkConfigurationExists()
{
    return m_manager.checkConfigurationExists();
}
void VPNManagerTunnel::setConfigured(bool configured)
{
    m_manager.setConfigured(configured);
}
QCoro::Task<bool> VPNManagerTunnel::removeConfiguration(QString reason)
{
    return m_manager.removeVPNConfiguration(std::move(reason));
}

} // namespace app
