/*
 * Writes how the subscription looked before a payment into the key-value store and marks it in two
 * steps: saving sets the taken flag and clears the armed one, and arming works only when the taken
 * flag is set. So savePaySnapshot() has to run before armPaySnapshot().
 */
#include "subscription/paysnapshot.h"

#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

namespace subscription {

void savePaySnapshot(platform::KeyValueStore &defaults, const platform::Clock &clock,
                     const std::optional<QString> &before, std::optional<qint64> validUntil, const QString &plan,
                     std::optional<double> price)
{
    defaults.setBool(paySnapTakenKey, true);
    // An armed flag left by an earlier attempt must not count for this one.
    defaults.setBool(paySnapArmedKey, false);
    defaults.setString(QStringLiteral("pay_snap_state"), before.value_or(QStringLiteral("none")));
    defaults.setInt(QStringLiteral("pay_snap_valid_until"), validUntil.value_or(0));
    defaults.setDouble(QStringLiteral("pay_snap_ts"), clock.nowSecsF());
    defaults.setString(QStringLiteral("pay_snap_plan"), plan);
    // Removed, not just skipped, or an earlier snapshot's price would stay beside the new plan.
    if (price && *price > 0)
        defaults.setDouble(QStringLiteral("pay_snap_price"), *price);
    else
        defaults.remove(QStringLiteral("pay_snap_price"));
}

void armPaySnapshot(platform::KeyValueStore &defaults)
{
    if (defaults.boolValue(paySnapTakenKey).value_or(false)) defaults.setBool(paySnapArmedKey, true);
}

} // namespace subscription
