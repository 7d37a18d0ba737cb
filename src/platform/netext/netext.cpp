#include "platform/netext/netext.h"

#include "platform/netext/linuxnetworkextension.h"

namespace platform::netext {

namespace {
NetworkExtension *g_shared = nullptr;
}

VPNError VPNError::vpn(Code code, const QString &description)
{
    return VPNError{QString::fromLatin1(kVPNErrorDomain), int(code), description};
}

NetworkExtension &NetworkExtension::shared()
{
    if (!g_shared) g_shared = new LinuxNetworkExtension; // lives for the process
    return *g_shared;
}

void NetworkExtension::setShared(NetworkExtension *instance)
{
    g_shared = instance;
}

} // namespace platform::netext
