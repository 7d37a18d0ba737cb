#include "subscription/subscriptiondialogs.h"

#include "subscription/paymenttexts.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaydialog.h"

namespace subscription {

namespace {

ui::OverlayDialogButton closeButton(const QString &title)
{
    ui::OverlayDialogButton button(title, ui::OverlayDialogRole::Cancel);
    button.isProminent = true;
    return button;
}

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

ui::OverlayDialog openApplicationDialog(const QString &application, std::function<void(bool open)> answer)
{
    ui::OverlayDialog dialog;
    dialog.id = openApplicationDialogId;
    dialog.title = QStringLiteral("Открыть приложение «%1»?").arg(application);
    dialog.message = QStringLiteral("Страница оплаты просит открыть это приложение. Откройте его, только если "
                                    "ждёте его сейчас, например приложение вашего банка.");
    ui::OverlayDialogButton cancel(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel,
                                   [answer] { answer(false); });
    ui::OverlayDialogButton open(QStringLiteral("Открыть"), ui::OverlayDialogRole::Normal, [answer] { answer(true); });
    dialog.buttons = {cancel, open};
    dialog.cancelIsDefault = true;
    dialog.ignoresInputFor = openQuestionGuard;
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
    confirm.keepsDialogOpen = true;
    dialog.buttons = {keep, confirm};
    dialog.buttonLayout = ui::OverlayDialogLayout::Vertical;
    dialog.dismissOnTapOutside = true;
    return dialog;
}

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
