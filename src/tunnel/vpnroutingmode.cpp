#include "tunnel/vpnroutingmode.h"

namespace tunnel {

std::optional<VPNRoutingMode> vpnRoutingModeFromRaw(qint64 raw)
{
    switch (raw) {
    case 0:
        return VPNRoutingMode::Full;
    case 1:
        return VPNRoutingMode::Smart;
    case 2:
        return VPNRoutingMode::Sites;
    default:
        return std::nullopt;
    }
}

const QList<VPNRoutingMode> &allVPNRoutingModes()
{
    static const QList<VPNRoutingMode> all{VPNRoutingMode::Full, VPNRoutingMode::Smart, VPNRoutingMode::Sites};
    return all;
}

bool shouldShowModeTab(const std::optional<ModeTabInputs> &config)
{
    if (!config) return true;
    if (config->isActive.value_or(false)) return false;
    if (!config->hasRouting) return true;
    if (config->routingEnabled == false) return false;
    return config->showModeTab.value_or(true);
}

} // namespace tunnel
