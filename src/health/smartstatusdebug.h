#pragma once

#include "api/models/smartstatusconfig.h"
#include "health/smartstatuspolicy.h"

#include <QString>

#include <optional>

namespace health {

// The scenarios a tester forces with the debug gesture, in the order the gesture walks them.
enum class SmartStatusDebugScenario {
    Repair,
    OurSide,
    Whitelist,
    NoInternet,
};
// "repair", "our_side", "whitelist", "no_internet".
QString word(SmartStatusDebugScenario scenario);
// Exact match of the word; none for any other text.
std::optional<SmartStatusDebugScenario> debugScenarioFromWord(const QString &text);
// What the debug gesture's toast calls the scenario.
QString menuTitle(SmartStatusDebugScenario scenario);

// Forced results for the coming windows and diagnoses (debug builds only).
struct DebugOverride {
    struct ProbePair {
        bool ru = false;
        bool foreign = false;
        bool operator==(const ProbePair &) const = default;
    };
    qint64 forceFailCount = 0;
    qint64 forceInconclusiveCount = 0;
    std::optional<ProbePair> probeOverride;
    std::optional<bool> tunnelProbeOverride;
    std::optional<SmartStatusDebugScenario> scenario;
    bool operator==(const DebugOverride &) const = default;

    // The server's debug block: negative counts read as 0, a probe pair only with both values, the
    // scenario word trimmed and lower-cased. None without a block.
    static std::optional<DebugOverride> fromConfig(const std::optional<api::SmartStatusDebugConfig> &config);
    // What one scenario forces (the scenario itself is used up).
    static DebugOverride armed(SmartStatusDebugScenario scenario, const SmartStatusPolicy &policy);
};

} // namespace health
