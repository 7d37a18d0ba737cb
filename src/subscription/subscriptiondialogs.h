#pragma once

#include <QString>

#include <chrono>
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
inline const QString openApplicationDialogId = QStringLiteral("payment_open_application");

ui::OverlayDialog paymentErrorDialog(const QString &title, const QString &message);
ui::OverlayDialog cancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm);
ui::OverlayDialog subscriptionErrorDialog(const QString &title, const QString &message);
ui::OverlayDialog bankAppMissingDialog();
// A link was handed to the desktop, which did not say within its time whether it opened it.
ui::OverlayDialog desktopSilentDialog();
// The payment page asks to open the application named `application`: "Открыть" (`answer`
// hears true) or "Отмена", the default (false; Escape and a click outside too). It takes no input
// in its first openQuestionGuard.
ui::OverlayDialog openApplicationDialog(const QString &application, std::function<void(bool open)> answer);
inline constexpr std::chrono::milliseconds openQuestionGuard{500};

// From any thread; shown on a later turn of the main thread.
void presentPaymentErrorDialog(const QString &title, const QString &message);
void presentCancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm);
void presentSubscriptionErrorDialog(const QString &title, const QString &message);

} // namespace subscription
