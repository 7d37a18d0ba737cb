/*
 * Converts raw numbers to routing modes and decides whether the mode tab is shown, from the few
 * fields of the main configuration that ModeTabInputs carries.
 */
#include "tunnel/vpnroutingmode.h"

#include "api/client/networkservice.h"

namespace tunnel {

// Numbers outside 0 to 2 give none instead of a default mode, so the caller has to choose the
// fallback.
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

// The order decides: an active main block hides the tab even when showModeTab is true, and missing
// data leaves it shown.
bool shouldShowModeTab(const std::optional<ModeTabInputs> &config)
{
    if (!config) return true;
    if (config->isActive.value_or(false)) return false;
    if (!config->hasRouting) return true;
    // An empty optional does not equal false, so an unknown routingEnabled falls through to
    // showModeTab.
    if (config->routingEnabled == false) return false;
    return config->showModeTab.value_or(true);
}

bool shouldShowModeTab()
{
    const std::optional<api::APIResponse> &response = api::NetworkService::shared().currentResponse();
    if (!response) return shouldShowModeTab(std::nullopt);
    ModeTabInputs in;
    in.isActive = response->main.isActive;
    in.hasRouting = response->routing.has_value();
    if (response->routing) {
        in.routingEnabled = response->routing->enabled;
        in.showModeTab = response->routing->showModeTab;
    }
    return shouldShowModeTab(in);
}

} // namespace tunnel
