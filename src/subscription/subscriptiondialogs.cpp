/*
 * Builds the payment and subscription dialogs as plain values and passes some of them on to the
 * overlay presenter. The notices share singleButtonDialog and differ in id and texts, while the
 * two questions are put together by hand because their buttons carry callbacks. No state is kept
 * here: what a press leads to lies in the function the caller hands in. An application's name is
 * cleaned by shownApplicationName before it enters a title.
 */
#include "subscription/subscriptiondialogs.h"

#include "subscription/paymenttexts.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaydialog.h"

#include <QTextBoundaryFinder>

namespace subscription {

namespace {

// The button gets no callback, so pressing it has no effect beyond what the overlay does for the
// Cancel role.
ui::OverlayDialogButton closeButton(const QString &title)
{
    ui::OverlayDialogButton button(title, ui::OverlayDialogRole::Cancel);
    button.isProminent = true;
    return button;
}

// A tap outside may close these notices because their one button reports nothing: no caller is
// left waiting for an answer.
ui::OverlayDialog singleButtonDialog(const QString &id, const QString &title, const QString &message,
                                     const QString &buttonTitle)
{
    ui::OverlayDialog dialog;
    dialog.id = id;
    dialog.title = title;
    dialog.message = message;
    dialog.buttons = {closeButton(buttonTitle)};
    dialog.dismissOnTapOutside = true;
    return dialog;
}

} // namespace

ui::OverlayDialog paymentErrorDialog(const QString &title, const QString &message)
{
    return singleButtonDialog(paymentErrorDialogId, title, message, QStringLiteral("Закрыть"));
}

ui::OverlayDialog subscriptionErrorDialog(const QString &title, const QString &message)
{
    return singleButtonDialog(subscriptionErrorDialogId, title, message, QStringLiteral("Закрыть"));
}

ui::OverlayDialog bankAppMissingDialog()
{
    return singleButtonDialog(bankAppMissingDialogId, QStringLiteral("Приложение банка не установлено"),
                              QStringLiteral("Установите приложение вашего банка и попробуйте снова.\n\nКод: PAY-BANK"),
                              QStringLiteral("Понятно"));
}

ui::OverlayDialog desktopSilentDialog()
{
    return singleButtonDialog(desktopSilentDialogId, QStringLiteral("Система не ответила"),
                              QStringLiteral("Ссылка передана системе, но она не ответила, открыла ли её. Если "
                                             "приложение банка или браузер так и не откроются, попробуйте снова."
                                             "\n\nКод: PAY-OPEN"),
                              QStringLiteral("Понятно"));
}

// Filters the name one UTF-16 unit at a time, then folds spaces, then shortens. "A", two line
// breaks, a space and "B" first become "A", two spaces and "B", and finally "A B".
QString shownApplicationName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Testing single units is enough: the listed controls all fit in one unit, so the halves
        // of a surrogate pair never match and are copied through in order.
        const char16_t u = c.unicode();
        // The direction controls (marks, embeddings, overrides, isolates) would turn the name, or
        // the question around it, another way than it reads.
        const bool direction =
            u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        if (direction) continue;
        // Line breaks and other controls: one space, as the name is one line.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            if (!out.isEmpty() && !out.endsWith(u' ')) out += u' ';
            continue;
        }
        out += c;
    }
    // Folding comes before the length test so that padding and runs of spaces don't use up the
    // limit.
    out = out.simplified();
    if (out.size() <= kShownApplicationNameLength) return out;
    // Cut between two characters as the user sees them (never inside a pair or a combined one).
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, out);
    // Positions count UTF-16 units. If an emoji takes units 47 and 48, position 48 falls inside
    // it, and the step back cuts at 47.
    graphemes.setPosition(kShownApplicationNameLength);
    if (!graphemes.isAtBoundary()) graphemes.toPreviousBoundary();
    // A first character made of more than 48 units puts the boundary at 0. The plain cut at 48
    // then keeps the title from showing nothing but "…".
    const qsizetype cut = graphemes.position() > 0 ? graphemes.position() : kShownApplicationNameLength;
    return out.left(cut).trimmed() + QStringLiteral("…");
}

// Each button holds its own copy of `answer` and calls it unchecked, so it must not be empty:
// calling an empty std::function throws.
ui::OverlayDialog openApplicationDialog(const QString &application, std::function<void(bool open)> answer)
{
    ui::OverlayDialog dialog;
    dialog.id = openApplicationDialogId;
    dialog.title = QStringLiteral("Открыть приложение «%1»?").arg(shownApplicationName(application));
    dialog.message = QStringLiteral("Страница оплаты просит открыть это приложение. Откройте его, только если "
                                    "ждёте его сейчас, например приложение вашего банка.");
    ui::OverlayDialogButton cancel(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel,
                                   [answer] { answer(false); });
    ui::OverlayDialogButton open(QStringLiteral("Открыть"), ui::OverlayDialogRole::Normal, [answer] { answer(true); });
    dialog.buttons = {cancel, open};
    dialog.cancelIsDefault = true;
    dialog.ignoresInputFor = openQuestionGuard;
    // A click outside the card (meant for the page, or for "Назад") answers nothing.
    dialog.dismissOnTapOutside = false;
    return dialog;
}

ui::OverlayDialog cancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm)
{
    ui::OverlayDialog dialog;
    dialog.id = cancelSubscriptionDialogId;
    dialog.title = QStringLiteral("Отключить автопродление?");
    dialog.message = cancelSubscriptionMessage(dateText);
    dialog.icon = ui::OverlayDialogIcon::tile(QStringLiteral("creditcard.fill"));
    ui::OverlayDialogButton keep(QStringLiteral("Оставить подписку"));
    ui::OverlayDialogButton confirm(QStringLiteral("Отключить"), ui::OverlayDialogRole::Destructive,
                                    std::move(onConfirm));
    // Confirming leaves the dialog up, so closing it is left to code outside this builder.
    confirm.keepsDialogOpen = true;
    dialog.buttons = {keep, confirm};
    dialog.buttonLayout = ui::OverlayDialogLayout::Vertical;
    dialog.dismissOnTapOutside = true;
    return dialog;
}

// The dialog is built on the calling thread and passed over as a finished value. The two functions
// below call the shared presenter directly, without this detour.
void presentPaymentErrorDialog(const QString &title, const QString &message)
{
    ui::OverlayCenter::presentFromAnyThread(paymentErrorDialog(title, message));
}

void presentCancelSubscriptionDialog(const std::optional<QString> &dateText, std::function<void()> onConfirm)
{
    ui::OverlayCenter::shared().present(cancelSubscriptionDialog(dateText, std::move(onConfirm)));
}

void presentSubscriptionErrorDialog(const QString &title, const QString &message)
{
    ui::OverlayCenter::shared().present(subscriptionErrorDialog(title, message));
}

} // namespace subscription
