/*
 * Creates the Linux extension on the first shared() call unless setShared() installed an instance
 * before, and builds errors of the VPN domain; after setShared(nullptr) the next shared() creates
 * a new one.
 */
#include "platform/netext/netext.h"

#include "platform/netext/linuxnetworkextension.h"

namespace platform::netext {

namespace {
NetworkExtension *g_sharedExtension = nullptr;
}

VPNError VPNError::vpn(Code code, const QString &description)
{
    return VPNError{QString::fromLatin1(kVPNErrorDomain), int(code), description};
}

NetworkExtension &NetworkExtension::shared()
{
    if (!g_sharedExtension) g_sharedExtension = new LinuxNetworkExtension; // lives for the process
    return *g_sharedExtension;
}

void NetworkExtension::setShared(NetworkExtension *instance)
{
    g_sharedExtension = instance;
}

} // namespace platform::netext
