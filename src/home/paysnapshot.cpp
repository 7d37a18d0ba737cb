/*
 * Tells a purchase from an unchanged subscription by comparing a later answer with the state and
 * expiry saved before paying. A snapshot counts only while both taken and armed; success or expiry
 * clears the two flags, and only success leaves an outcome, which is read once. The intent to
 * connect lives apart from this in a static variable and ends with the process.
 */
#include "home/paysnapshot.h"

#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

namespace home::pay {

namespace {

bool isActiveState(const QString &state)
{
    return state == QLatin1String("active_recurring") || state == QLatin1String("active_manual");
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Zero means that no intent is recorded.
double &autoConnectIntent()
{
    static double at = 0;
    return at;
}

} // namespace

void savePaySnapshot(platform::KeyValueStore &defaults, const platform::Clock &clock,
                     const std::optional<QString> &before, std::optional<qint64> validUntil, const QString &plan,
                     std::optional<double> price)
{
    // Saved unarmed, so isPending() stays false until the armed flag is set separately. A missing
    // expiry becomes 0, which the evaluation treats as unknown.
    defaults.setValues({{key(kTaken), true},
                        {key(kArmed), false},
                        {key(kState), before.value_or(QStringLiteral("none"))},
                        {key(kValidUntil), qlonglong(validUntil.value_or(0))},
                        {key(kTimestamp), clock.nowSecsF()},
                        {key(kPlan), plan}});
    // Removing the key keeps an earlier snapshot's price from staying beside the new plan.
    if (price && *price > 0)
        defaults.setDouble(key(kPrice), *price);
    else
        defaults.remove(key(kPrice));
}

bool isPending(const platform::KeyValueStore &defaults)
{
    return defaults.boolValue(key(kTaken)).value_or(false) && defaults.boolValue(key(kArmed)).value_or(false);
}

std::optional<QString> evaluatePayResult(platform::KeyValueStore &defaults, const platform::Clock &clock,
                                         const std::optional<QString> &state, std::optional<qint64> validUntil,
                                         const std::function<void(const QString &plan)> &expired)
{
    if (!isPending(defaults)) return std::nullopt;
    const double ts = defaults.doubleValue(key(kTimestamp)).value_or(0);
    const QString before = defaults.stringValue(key(kState)).value_or(QStringLiteral("none"));
    const qint64 beforeValid = defaults.intValue(key(kValidUntil)).value_or(0);
    const QString plan = defaults.stringValue(key(kPlan)).value_or(QStringLiteral("unknown"));

    // Going from "none" to "active_manual" is a purchase; going from "active_manual" to
    // "active_recurring" is not one by itself.
    bool success = state && isActiveState(*state) && !isActiveState(before);
    const qint64 v = validUntil.value_or(0);
    // Catches a renewal while already active: 1000 to 2000 succeeds, but 0 to 2000 does not, as
    // the earlier expiry is unknown.
    if (v >= 1 && beforeValid >= 1 && v > beforeValid) success = true;
    // Success is tested before the age, so a purchase seen late still counts while the snapshot is
    // pending.
    if (success) {
        defaults.setValues(
            {{key(kLastOutcome), QStringLiteral("success")}, {key(kTaken), false}, {key(kArmed), false}});
        return plan;
    }
    // At exactly 1800 s the snapshot is still pending; just above that it ends. A missing
    // timestamp reads as 0 and so looks long expired.
    if (clock.nowSecsF() - ts > kTimeToLiveSecs) {
        defaults.setValues({{key(kTaken), false}, {key(kArmed), false}});
        if (expired) expired(plan);
    }
    return std::nullopt;
}

std::optional<QString> takeLastOutcome(platform::KeyValueStore &defaults)
{
    const auto outcome = defaults.stringValue(key(kLastOutcome));
    if (!outcome) return std::nullopt;
    defaults.remove(key(kLastOutcome));
    return outcome;
}

void recordAutoConnectIntent(const platform::Clock &clock)
{
    autoConnectIntent() = clock.nowSecsF();
}

bool consumeAutoConnectIntent(const platform::Clock &clock)
{
    // Cleared before the age test, so even an outdated intent can't act on a later purchase.
    const double at = std::exchange(autoConnectIntent(), 0.0);
    if (at <= 0) return false;
    // An intent that lies ahead of the clock (the clock was set back) still counts.
    return clock.nowSecsF() - at <= kTimeToLiveSecs;
}

} // namespace home::pay
