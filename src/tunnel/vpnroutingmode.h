#pragma once

#include <QList>
#include <QObject>

#include <optional>

namespace tunnel {

Q_NAMESPACE

// How the tunnel routes traffic. The raw values are not the numbering of the stored routing settings.
enum class VPNRoutingMode : int {
    Full = 0,
    Smart = 1,
    Sites = 2,
};
Q_ENUM_NS(VPNRoutingMode)

std::optional<VPNRoutingMode> vpnRoutingModeFromRaw(qint64 raw);
constexpr int toRaw(VPNRoutingMode mode)
{
    return static_cast<int>(mode);
}
const QList<VPNRoutingMode> &allVPNRoutingModes();

// What the mode-tab decision reads of the last main configuration.
struct ModeTabInputs {
    std::optional<bool> isActive;       // main.isActive
    bool hasRouting = false;            // a routing block is present
    std::optional<bool> routingEnabled; // routing.enabled
    std::optional<bool> showModeTab;    // routing.showModeTab
};

// Whether the Modes tab (and the mode section of the settings) is shown; `lastMainConfig` is none
// before the first main configuration has arrived.
bool shouldShowModeTab(const std::optional<ModeTabInputs> &lastMainConfig);
// The same for the main configuration the shared API client holds now. Main thread.
bool shouldShowModeTab();

} // namespace tunnel
