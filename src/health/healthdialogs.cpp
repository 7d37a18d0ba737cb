/*
 * Builds the health dialogs and decides when one goes up. The static builders only assemble a
 * dialog from texts and callbacks and touch no engine state. offer() is the path for a new verdict
 * and applies the policy switch, the application and tunnel state and the cooldown; reshow()
 * repeats the current problem without the cooldown. Both end in present(), which chooses between
 * the clock and diagnosis dialogs and clears away the others. The cooldown record lives in the
 * shared SmartStatusState.
 */
#include "health/healthdialogs.h"

#include "api/client/deviceclockcheck.h"
#include "health/subscriptioncheck.h"
#include "platform/notify/notificationhub.h"

#include <QPointer>

namespace health {

using std::chrono::milliseconds;

namespace {

// Gives the dialogs built here one common form. The `id` matters beyond display: present() uses it
// to tell which dialogs to dismiss.
ui::OverlayDialog healthDialog(const QString &id, const QString &title, const QString &message, const QString &symbol,
                               QList<ui::OverlayDialogButton> buttons)
{
    ui::OverlayDialog dialog;
    dialog.id = id;
    dialog.title = title;
    dialog.message = message;
    dialog.icon = ui::OverlayDialogIcon::badge(symbol);
    dialog.buttons = std::move(buttons);
    dialog.buttonLayout = ui::OverlayDialogLayout::Vertical;
    dialog.dismissOnTapOutside = true;
    dialog.opaqueCard = false;
    dialog.priority = 10;
    return dialog;
}

// Has the Normal role and differs from the main button only by isPlain; used for a second choice
// that still carries an action, unlike the cancel buttons.
ui::OverlayDialogButton plainButton(const QString &title, std::function<void()> action)
{
    ui::OverlayDialogButton button(title, ui::OverlayDialogRole::Normal, std::move(action));
    button.isPlain = true;
    return button;
}

} // namespace

HealthDialogs::HealthDialogs(SmartStatusContext context, std::function<void()> recheck)
    : m_ctx(std::move(context)), m_state(m_ctx.state), m_services(m_ctx.services), m_recheck(std::move(recheck))
{
}

// present() dismisses by this list, so a new diagnosis dialog needs its id here or it will stay up
// beside the next one. The last entry must match kClockDialogID. The pre-connect dialog is not in
// it and is therefore left alone by present().
const QStringList &HealthDialogs::diagnosisDialogIDs()
{
    static const QStringList ids{QStringLiteral("smart_status_our_side"), QStringLiteral("smart_status_whitelist"),
                                 QStringLiteral("smart_status_no_internet"), QStringLiteral("smart_status_sub_expired"),
                                 QStringLiteral("smart_status_clock")};
    return ids;
}

// -1 equals neither class that offer() uses (0 and 1), so no earlier dialog can hold back the
// next.
void HealthDialogs::forgetCooldown()
{
    m_state.lastDialogAt.reset();
    m_state.lastDialogClass = -1;
}

ui::OverlayDialog HealthDialogs::preConnectNoInternetDialog(std::function<void()> onRetry)
{
    return healthDialog(
        QString::fromLatin1(kPreConnectNoInternetID), QString::fromUtf8("Нет интернета"),
        QString::fromUtf8("Похоже, у вас сейчас нет доступа к интернету. Подключите Wi-Fi или мобильную сеть и "
                          "попробуйте снова — без сети VPN не сможет подключиться."),
        QStringLiteral("wifi.slash"),
        {ui::OverlayDialogButton(QString::fromUtf8("Проверить ещё раз"), ui::OverlayDialogRole::Normal,
                                 std::move(onRetry)),
         ui::OverlayDialogButton(QString::fromUtf8("Понятно"), ui::OverlayDialogRole::Cancel)});
}

// Has no cancel button; dismissOnTapOutside, set in healthDialog(), lets the user close it without
// choosing an action.
ui::OverlayDialog HealthDialogs::clockDialog(std::function<void()> onOpenSettings, std::function<void()> onRetry)
{
    return healthDialog(
        QString::fromLatin1(kClockDialogID), QString::fromUtf8("Неверные дата и время"),
        QString::fromUtf8(
            "На компьютере неверные дата и время, поэтому VPN не может подключиться. Включите в настройках "
            "«Дата и время» переключатель «Устанавливать дату и время автоматически». VPN остаётся "
            "включённым — как только время станет верным, статус обновится сам."),
        QStringLiteral("clock.badge.exclamationmark"),
        {ui::OverlayDialogButton(QString::fromUtf8("Открыть «Дата и время»"), ui::OverlayDialogRole::Normal,
                                 std::move(onOpenSettings)),
         plainButton(QString::fromUtf8("Проверить ещё раз"), std::move(onRetry))});
}

// Texts come from the policy, while ids, symbols and actions are fixed here. Each diagnosis uses
// only some of the callbacks, and the rest are dropped.
ui::OverlayDialog HealthDialogs::diagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy,
                                                 bool subscriptionExpired, std::function<void()> onChangeServer,
                                                 std::function<void()> onRecheck, std::function<void()> onSubscription)
{
    const SmartStatusDialogTexts texts = policy.dialogTexts(diagnosis);
    const auto cancel = [](const QString &title) {
        return ui::OverlayDialogButton(title, ui::OverlayDialogRole::Cancel);
    };
    const auto normal = [](const QString &title, std::function<void()> action) {
        return ui::OverlayDialogButton(title, ui::OverlayDialogRole::Normal, std::move(action));
    };
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        // With an expired subscription the server change is not offered. texts.primary labels that
        // action, so the recheck keeps its own label, texts.secondary, and the closing button gets
        // a fixed one.
        if (subscriptionExpired)
            return healthDialog(QStringLiteral("smart_status_our_side"), texts.title, texts.message,
                                QStringLiteral("icloud.slash"),
                                {normal(texts.secondary, std::move(onRecheck)), cancel(QString::fromUtf8("Понятно"))});
        return healthDialog(
            QStringLiteral("smart_status_our_side"), texts.title, texts.message, QStringLiteral("icloud.slash"),
            {normal(texts.primary, std::move(onChangeServer)), plainButton(texts.secondary, std::move(onRecheck))});
    case SmartStatusDiagnosis::Whitelist:
        return healthDialog(QStringLiteral("smart_status_whitelist"), texts.title, texts.message,
                            QStringLiteral("shield"),
                            {normal(texts.primary, std::move(onRecheck)), cancel(texts.secondary)});
    case SmartStatusDiagnosis::NoInternet:
        return healthDialog(QStringLiteral("smart_status_no_internet"), texts.title, texts.message,
                            QStringLiteral("wifi.slash"),
                            {normal(texts.primary, std::move(onRecheck)), cancel(texts.secondary)});
    case SmartStatusDiagnosis::SubExpired:
        return healthDialog(QStringLiteral("smart_status_sub_expired"), texts.title, texts.message,
                            QStringLiteral("creditcard"),
                            {normal(texts.primary, std::move(onSubscription)), cancel(texts.secondary)});
    }
    // Reached only by a value outside the enumerators, which yields a default dialog with no texts
    // set here.
    return {};
}

void HealthDialogs::showPreConnectNoInternet(std::function<void()> onRetry)
{
    m_services.present(preConnectNoInternetDialog(std::move(onRetry)));
}

bool HealthDialogs::dialogSwitch(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy)
{
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        return policy.showDialogOurSide;
    case SmartStatusDiagnosis::Whitelist:
        return policy.showDialogWhitelist;
    case SmartStatusDiagnosis::NoInternet:
        return policy.showDialogNoInternet;
    case SmartStatusDiagnosis::SubExpired:
        return policy.showDialogSubExpired;
    }
    return false;
}

void HealthDialogs::present(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy)
{
    const auto &response = m_services.currentResponse();
    // The response may be absent, which counts as not expired. This is judged apart from the
    // subLooksExpired() check that HealthDiagnosis uses to pick SubExpired.
    const bool subscriptionExpired = response && response->main.switchState == QLatin1String("exp");
    const std::weak_ptr<int> life = m_state.life;
    // A button may be pressed long after this call, so the lambda holds its own copy of the
    // callback and does nothing once the engine state is gone.
    auto recheck = [life, recheck = m_recheck] {
        if (!life.expired()) recheck();
    };
    ui::OverlayDialog dialog;
    // NoInternet keeps its own dialog even while the clock is wrong; the other diagnoses give way
    // to the clock dialog.
    if (m_services.clockCheck().wrong() && diagnosis != SmartStatusDiagnosis::NoInternet) {
        // A QPointer turns null when its object is destroyed, so a late press finds nothing to
        // call.
        QPointer<api::DeviceClockCheck> check(&m_services.clockCheck());
        dialog = clockDialog(
            [check] {
                if (check) check->openDateTimeSettings();
            },
            recheck);
    } else {
        platform::NotificationHub *h = &m_services.hub();
        dialog = diagnosisDialog(
            diagnosis, policy, subscriptionExpired, [h] { h->post(QString::fromLatin1(kSmartStatusChangeServer)); },
            recheck,
            [life, services = &m_services] {
                if (!life.expired()) services->subscription().startSubVerify();
            });
    }
    // A dialog with the same id is not dismissed first. The loop must come before the move below,
    // which gives up dialog.id.
    for (const QString &id : diagnosisDialogIDs())
        if (id != dialog.id) m_services.dismissDialog(id);
    m_services.present(std::move(dialog));
}

void HealthDialogs::offer(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy)
{
    if (!dialogSwitch(diagnosis, policy)) return;
    if (!m_services.appActive() || !m_services.tunnelConnected()) return;
    // OurSide is one cooldown class and the other three diagnoses share the second. Only the
    // latest dialog is remembered. With a 60 s cooldown and Whitelist shown at 0 s, NoInternet at
    // 10 s is held back but OurSide at 10 s shows; Whitelist at 20 s then shows again, because the
    // last class is now OurSide's.
    const int dialogClass = diagnosis == SmartStatusDiagnosis::OurSide ? 0 : 1;
    if (m_state.lastDialogAt && m_state.lastDialogClass == dialogClass &&
        m_services.now() - *m_state.lastDialogAt < milliseconds(policy.diagDialogCooldownMs))
        return;
    // Recorded only after every check has passed, so a withheld dialog neither starts nor extends
    // a cooldown. A clock dialog shown instead counts under the diagnosis's class.
    m_state.lastDialogAt = m_services.now();
    m_state.lastDialogClass = dialogClass;
    present(diagnosis, policy);
}

// Neither reads nor renews the cooldown, so a repeat on request always gets past it and does not
// delay the next offer(). The policy switch still applies.
void HealthDialogs::reshow()
{
    // These tests also guard the dereferences of the two optionals below.
    if (!m_state.policy || m_state.health != SmartStatusHealth::Problem || !m_state.diagnosis ||
        !m_services.tunnelConnected())
        return;
    if (!dialogSwitch(*m_state.diagnosis, *m_state.policy)) return;
    present(*m_state.diagnosis, *m_state.policy);
}

} // namespace health
