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
// hears true) or "Отмена", the default (false; Escape too), drawn as the default. A click outside
// the card answers nothing. It takes no input in its first openQuestionGuard from when it shows,
// and a press of the pointer's only on a button the pointer moved onto since (see OverlayHostModel).
ui::OverlayDialog openApplicationDialog(const QString &application, std::function<void(bool open)> answer);
// The browsers' own delay before a dialog's button takes a press.
inline constexpr std::chrono::milliseconds openQuestionGuard{1000};
// An application's name as the question shows it: without direction controls (which would show
// another name than the desktop's), on one line, and cut to kShownApplicationNameLength characters
// with "…", so that the question keeps its buttons in the window.
QString shownApplicationName(const QString &name);
inline constexpr qsizetype kShownApplicationNameLength = 48;

// From any thread; shown on a later turn of the main thread.
void presentPaymentErrorDialog(const QString &title, const QString &message);
void presentCancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm);
void presentSubscriptionErrorDialog(const QString &title, const QString &message);

} // namespace subscription
