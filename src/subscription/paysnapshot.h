#pragma once

#include <QString>

#include <optional>

namespace platform {
class Clock;
class KeyValueStore;
} // namespace platform

// The pre-purchase snapshot: what the subscription looked like before a payment page opened, so
// that the home screen's payment check can tell a completed purchase from a page left unpaid.
namespace subscription {

inline const QString paySnapTakenKey = QStringLiteral("pay_snap_taken");
inline const QString paySnapArmedKey = QStringLiteral("pay_snap_armed");

void savePaySnapshot(platform::KeyValueStore &defaults, const platform::Clock &clock,
                     const std::optional<QString> &before, std::optional<qint64> validUntil, const QString &plan,
                     std::optional<double> price);

// Arms the payment check once a payment page really has its address: only after a snapshot.
void armPaySnapshot(platform::KeyValueStore &defaults);

} // namespace subscription
