/*
 * Translates debug scenarios to and from words and turns them into forced results. A scenario read
 * by fromConfig is only a request kept in the override; armed then turns it into a failure count
 * and a pair of probe answers. The result of armed carries no scenario, so arming uses the request
 * up.
 */
#include "health/smartstatusdebug.h"

#include <algorithm>

namespace health {

QString word(SmartStatusDebugScenario scenario)
{
    switch (scenario) {
    case SmartStatusDebugScenario::Repair:
        return QStringLiteral("repair");
    case SmartStatusDebugScenario::OurSide:
        return QStringLiteral("our_side");
    case SmartStatusDebugScenario::Whitelist:
        return QStringLiteral("whitelist");
    case SmartStatusDebugScenario::NoInternet:
        return QStringLiteral("no_internet");
    }
    return {};
}

QString menuTitle(SmartStatusDebugScenario scenario)
{
    switch (scenario) {
    case SmartStatusDebugScenario::Repair:
        return QString::fromUtf8("Тест: провал → починка → успех");
    case SmartStatusDebugScenario::OurSide:
        return QString::fromUtf8("Тест: наша сторона");
    case SmartStatusDebugScenario::Whitelist:
        return QString::fromUtf8("Тест: белые списки");
    case SmartStatusDebugScenario::NoInternet:
        return QString::fromUtf8("Тест: нет интернета");
    }
    return {};
}

std::optional<SmartStatusDebugScenario> debugScenarioFromWord(const QString &text)
{
    // Parses by comparing with word(), so both directions share one spelling. A new scenario must
    // be added to this list too, or its word is never recognised.
    for (auto s : {SmartStatusDebugScenario::Repair, SmartStatusDebugScenario::OurSide,
                   SmartStatusDebugScenario::Whitelist, SmartStatusDebugScenario::NoInternet})
        if (word(s) == text) return s;
    return std::nullopt;
}

std::optional<DebugOverride> DebugOverride::fromConfig(const std::optional<api::SmartStatusDebugConfig> &config)
{
    if (!config) return std::nullopt;
    DebugOverride o;
    // An absent count becomes 0 like a negative one, so nothing is forced by default.
    o.forceFailCount = std::max<qint64>(0, config->forceFailCount.value_or(0));
    o.forceInconclusiveCount = std::max<qint64>(0, config->forceInconclusiveCount.value_or(0));
    if (config->probeOverride && config->probeOverride->ru && config->probeOverride->foreign)
        o.probeOverride = ProbePair{*config->probeOverride->ru, *config->probeOverride->foreign};
    o.tunnelProbeOverride = config->tunnelProbeOverride;
    if (config->scenario) o.scenario = debugScenarioFromWord(config->scenario->trimmed().toLower());
    return o;
}

DebugOverride DebugOverride::armed(SmartStatusDebugScenario scenario, const SmartStatusPolicy &policy)
{
    DebugOverride o;
    o.forceFailCount = 1;
    switch (scenario) {
    case SmartStatusDebugScenario::Repair:
        o.probeOverride = ProbePair{true, true};
        break;
    case SmartStatusDebugScenario::OurSide:
        // One failure for the first window and one after each repair: with repairAttempts = 2 this
        // gives 3, so the repairs run out before the failures do. The lower bound of 1 matters
        // only for a negative limit.
        o.forceFailCount = std::max<qint64>(1, policy.repairAttempts + 1);
        o.probeOverride = ProbePair{true, true};
        break;
    case SmartStatusDebugScenario::Whitelist:
        o.probeOverride = ProbePair{true, false};
        break;
    case SmartStatusDebugScenario::NoInternet:
        o.probeOverride = ProbePair{false, false};
        break;
    }
    return o;
}

} // namespace health
