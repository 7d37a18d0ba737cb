#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace platform {
class Clock;
class KeyValueStore;
} // namespace platform

// The subscription as it was just before the user went to pay, kept in the standard defaults
// ("pay_snap_..."), and the evaluation by which a later main configuration tells a purchase from an
// unchanged subscription. The payment screens save and arm the snapshot; every successful main load
// evaluates it; the home screen reads the outcome once. Main thread.
namespace home::pay {

inline constexpr auto kTaken = "pay_snap_taken";
inline constexpr auto kArmed = "pay_snap_armed";
inline constexpr auto kState = "pay_snap_state";
inline constexpr auto kValidUntil = "pay_snap_valid_until";
inline constexpr auto kTimestamp = "pay_snap_ts";
inline constexpr auto kPlan = "pay_snap_plan";
inline constexpr auto kPrice = "pay_snap_price";
inline constexpr auto kLastOutcome = "pay_snap_last_outcome";
inline constexpr double kTimeToLiveSecs = 1800;

void savePaySnapshot(platform::KeyValueStore &defaults, const platform::Clock &clock,
                     const std::optional<QString> &before, std::optional<qint64> validUntil, const QString &plan,
                     std::optional<double> price);
// Returns the plan when a purchase was detected (the outcome "success" is stored). A snapshot that
// ends without a purchase after its time to live calls `expired` with its plan.
std::optional<QString> evaluatePayResult(platform::KeyValueStore &defaults, const platform::Clock &clock,
                                         const std::optional<QString> &state, std::optional<qint64> validUntil,
                                         const std::function<void(const QString &plan)> &expired = {});
// Takes the pending outcome: it leaves the store as it is taken.
std::optional<QString> takeLastOutcome(platform::KeyValueStore &defaults);
bool isPending(const platform::KeyValueStore &defaults);

// The intent to connect as soon as a purchase started from the offer succeeds (seconds since 1970,
// for this run of the program only).
void recordAutoConnectIntent(const platform::Clock &clock);
// True when the intent was recorded at most 1800 s ago (or ahead of the clock); clears it in every case.
bool consumeAutoConnectIntent(const platform::Clock &clock);

} // namespace home::pay
