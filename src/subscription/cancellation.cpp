/*
 * Ends auto-renewal through one coroutine, and turns a payment's status text into a kind, an icon
 * name and a plain name. The coroutine ends its request with either an answer or a caught
 * exception, and the later branches depend on which of the two is set. Success waits and reloads
 * while the working dialog is still up; a failure closes that dialog first and then presents an
 * error. The status helpers keep no state: text goes to an enum, and the enum to strings.
 */
#include "subscription/cancellation.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "subscription/paymenttexts.h"
#include "subscription/subscriptiondialogs.h"
#include "ui/overlay/overlaycenter.h"

namespace subscription {

namespace {

// Dismisses only a dialog that is in its working state, so another one that has taken its place
// stays open.
void closeWorkingDialog()
{
    ui::OverlayCenter &overlays = ui::OverlayCenter::shared();
    if (overlays.dialogWorking()) overlays.dismissDialog();
}

} // namespace

QCoro::Task<> cancelAutoRenewal(PaymentServices s, std::function<QCoro::Task<>()> reload)
{
    std::optional<api::CancelServiceResponse> answer;
    std::exception_ptr error;
    try {
        answer = co_await s.cancelSubscription();
    } catch (...) {
        error = std::current_exception();
    }

    if (answer && answer->result == 1) {
        s.analytics->track({});
        // Nothing cancels this token, so the full delay passes before the reload.
        const platform::CancellationToken never;
        co_await platform::sleepFor(cancelReloadDelay, never, *s.scheduler);
        if (reload) {
            // An exception from the reload stops here, so the working dialog below is still
            // closed.
            try {
                co_await reload();
            } catch (...) {
            }
        }
        closeWorkingDialog();
        co_return;
    }

    const QString cancelFailed = QStringLiteral("Не удалось отменить");
    const QString connection = QStringLiteral("Ошибка соединения");
    if (answer) {
        closeWorkingDialog();
        presentSubscriptionErrorDialog(cancelFailed, cancelFailureMessage());
        co_return;
    }
    // No answer means that the await threw, so error is set from here on.
    const FailureKind kind = classifyFailure(error);
    const QString endpoint = QStringLiteral("cancel_service");
    if (kind.code) {
        s.analytics->track({{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("reason"), *kind.code}});
        closeWorkingDialog();
        if (*kind.code == QLatin1String("NETWORK_ERROR"))
            presentSubscriptionErrorDialog(connection, connectionFailureMessage());
        else
            presentSubscriptionErrorDialog(cancelFailed, cancelFailureMessage());
        co_return;
    }
    // A failure without a code is tracked as lower-case "network_error", which keeps it apart from
    // the code "NETWORK_ERROR" tracked above.
    s.analytics->track(
        {{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("reason"), QStringLiteral("network_error")}});
    closeWorkingDialog();
    presentSubscriptionErrorDialog(connection, connectionFailureMessage());
}

// Trims and lower-cases before comparing, so " Paid " gives Success. A missing status becomes
// empty text, matches no word and gives Unknown.
PaymentStatusKind paymentStatusKind(const std::optional<QString> &status)
{
    const QString word = status.value_or(QString()).trimmed().toLower();
    if (word == QLatin1String("success") || word == QLatin1String("succeeded") || word == QLatin1String("paid"))
        return PaymentStatusKind::Success;
    if (word == QLatin1String("pending")) return PaymentStatusKind::Pending;
    if (word == QLatin1String("failed") || word == QLatin1String("cancelled") || word == QLatin1String("canceled"))
        return PaymentStatusKind::Failed;
    return PaymentStatusKind::Unknown;
}

QString paymentStatusSymbol(PaymentStatusKind kind)
{
    // Unknown leaves the switch and gets the question mark below, as would a value outside the
    // enum.
    switch (kind) {
    case PaymentStatusKind::Success:
        return QStringLiteral("checkmark.circle.fill");
    case PaymentStatusKind::Pending:
        return QStringLiteral("clock.fill");
    case PaymentStatusKind::Failed:
        return QStringLiteral("xmark.circle.fill");
    case PaymentStatusKind::Unknown:
        break;
    }
    return QStringLiteral("questionmark.circle.fill");
}

QString paymentStatusName(PaymentStatusKind kind)
{
    switch (kind) {
    case PaymentStatusKind::Success:
        return QStringLiteral("success");
    case PaymentStatusKind::Pending:
        return QStringLiteral("pending");
    case PaymentStatusKind::Failed:
        return QStringLiteral("failed");
    case PaymentStatusKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace subscription
