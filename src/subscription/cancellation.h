#pragma once

#include "subscription/paymentservices.h"

#include <QString>

#include <functional>

// Switching auto-renewal off, shared by the subscription panel and the management screen: the
// request, the 2-second pause and reload after success, the working confirmation dialog closed in
// every outcome, and the error dialog of a failure.
namespace subscription {

inline constexpr std::chrono::milliseconds cancelReloadDelay{2000};

// `reload` runs after a successful cancellation; its failures are the caller's to swallow. The
// task keeps running when the screen that started it has gone.
QCoro::Task<> cancelAutoRenewal(PaymentServices services, std::function<QCoro::Task<>()> reload);

// Kind of a payment in the history. Only a completed payment is drawn as a success; one the
// server names in words we do not know is shown neutrally.
enum class PaymentStatusKind { Success, Pending, Failed, Unknown };
PaymentStatusKind paymentStatusKind(const std::optional<QString> &status);
QString paymentStatusSymbol(PaymentStatusKind kind);
// The name the views colour by: "success", "pending", "failed", "unknown".
QString paymentStatusName(PaymentStatusKind kind);

} // namespace subscription
