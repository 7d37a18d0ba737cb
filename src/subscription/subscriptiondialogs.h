#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ui {
struct OverlayDialog;
}

// The overlay dialogs of the payment and subscription screens. Each builder returns the request
// (tests read it); the present functions hand it to the shared overlay presenter.
namespace subscription {

inline const QString paymentErrorDialogId = QStringLiteral("payment_error");
inline const QString cancelSubscriptionDialogId = QStringLiteral("cancel_subscription");
inline const QString subscriptionErrorDialogId = QStringLiteral("subscription_error");
inline const QString bankAppMissingDialogId = QStringLiteral("payment_bank_missing");
inline const QString desktopSilentDialogId = QStringLiteral("payment_desktop_silent");

ui::OverlayDialog paymentErrorDialog(const QString &title, const QString &message);
ui::OverlayDialog cancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm);
ui::OverlayDialog subscriptionErrorDialog(const QString &title, const QString &message);
ui::OverlayDialog bankAppMissingDialog();
// A link was handed to the desktop, which did not say within its time whether it opened it.
ui::OverlayDialog desktopSilentDialog();

// From any thread; shown on a later turn of the main thread.
void presentPaymentErrorDialog(const QString &title, const QString &message);
void presentCancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm);
void presentSubscriptionErrorDialog(const QString &title, const QString &message);

} // namespace subscription
