/*
 * Judges from cached data whether the subscription has run out, and runs the user's explicit
 * check. That check goes from begin(), after an optional pause, to requestSubVerifyReload(), which
 * posts a reload notification and starts a time limit. Whoever loads the configuration reports
 * back through finishSubVerify(), and either that call or the time limit shows one result dialog.
 * m_pending marks a check in progress, m_awaitingMain the part of it where a load result is
 * accepted, and m_task holds the cancellation handle of the current wait.
 */
#include "health/subscriptioncheck.h"

#include "api/client/networkservice.h"
#include "health/smartstatuspolicy.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"

#include <QPointer>

#include <limits>

namespace health {

namespace {

// a + b, held at the int64 range instead of wrapping.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Addition can overflow only when both operands have the same sign, so the sign of b alone
    // tells which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

SubscriptionCheck::SubscriptionCheck() : SubscriptionCheck(Deps{}) {}

SubscriptionCheck::SubscriptionCheck(Deps deps, QObject *parent) : QObject(parent), m_deps(std::move(deps)) {}

SubscriptionCheck::~SubscriptionCheck()
{
    // Ends a pause or time limit still running, so that it does not carry on for an object that is
    // gone.
    if (m_task) m_task->cancel();
}

SubscriptionCheck &SubscriptionCheck::shared()
{
    static SubscriptionCheck check;
    return check;
}

platform::KeyValueStore &SubscriptionCheck::defaults() const
{
    return m_deps.defaults ? *m_deps.defaults : platform::KeyValueStore::standard();
}

const std::optional<api::APIResponse> &SubscriptionCheck::response() const
{
    if (m_deps.currentResponse) return m_deps.currentResponse();
    return api::NetworkService::shared().currentResponse();
}

void SubscriptionCheck::log(const QString &message)
{
    if (m_deps.log)
        m_deps.log(SupportLog::Event::SubVerify, message);
    else
        SupportLog::log(SupportLog::Event::SubVerify, message);
}

void SubscriptionCheck::storeServerTimeOffset(qint64 serverTime, const QDateTime &receivedAt)
{
    // A rejected value leaves the stored offset as it was. For example, a server time of 1,000,100
    // received when the device clock showed 1,000,000 stores 100.
    if (serverTime < 1) return;
    qint64 offset = 0;
    if (__builtin_sub_overflow(serverTime, receivedAt.toSecsSinceEpoch(), &offset)) return;
    // The largest offset kept is 3,887,999 s either way, which matches the limit serverNowSec()
    // applies when reading.
    if (offset > kOffsetLimitSec - 1 || offset < -(kOffsetLimitSec - 1)) return;
    defaults().setInt(QString::fromLatin1(kServerTimeOffsetKey), offset);
}

qint64 SubscriptionCheck::serverNowSec() const
{
    qint64 offset = defaults().intValue(QString::fromLatin1(kServerTimeOffsetKey)).value_or(0);
    // The range is tested again because the stored value may not have come through
    // storeServerTimeOffset(). An offset out of range counts as 0, which leaves the plain device
    // time.
    if (offset >= kOffsetLimitSec || offset <= -kOffsetLimitSec) offset = 0;
    const platform::Clock &clock = m_deps.clock ? *m_deps.clock : platform::Clock::shared();
    return clock.nowSecs() + offset;
}

std::optional<qint64> SubscriptionCheck::subExpiryTs() const
{
    // Sources in order of preference: the main section's expiry, the panel's validUntil, then the
    // value kept in the store. A timestamp below 1 counts as absent and falls through to the next
    // source.
    if (const auto &r = response()) {
        if (r->main.subExpireTs && *r->main.subExpireTs >= 1) return *r->main.subExpireTs;
        if (r->subPanel && r->subPanel->validUntil && *r->subPanel->validUntil >= 1) return *r->subPanel->validUntil;
    }
    const qint64 stored = defaults().intValue(QString::fromLatin1(kLastExpireKey)).value_or(0);
    if (stored >= 1) return stored;
    return std::nullopt;
}

std::optional<bool> SubscriptionCheck::cachedSubActive() const
{
    // Stays unknown until a main configuration has been applied in this process, even if a
    // response is already there.
    if (!m_mainConfigApplied) return std::nullopt;
    const auto &r = response();
    if (!r) return std::nullopt;
    if (r->main.subActive) return *r->main.subActive;
    if (!r->subPanel) return std::nullopt;
    // Once a panel exists, a state other than these two means inactive, not unknown. An explicit
    // subActive has already taken precedence above.
    return r->subPanel->state == QLatin1String("active_recurring") ||
           r->subPanel->state == QLatin1String("active_manual");
}

// An unknown expiry never counts as expired. With an expiry of 1,000 and a 24-hour buffer, a
// subscription cached as active looks expired from 1,000 + 86,400 = 87,400, while one cached as
// inactive or unknown does so from 1,000 on.
bool SubscriptionCheck::subLooksExpired(const SmartStatusPolicy &policy) const
{
    if (!policy.subExpiryEnabled) return false;
    const auto expiry = subExpiryTs();
    if (!expiry) return false;
    const qint64 now = serverNowSec();
    if (now < *expiry) return false;
    // The buffer only delays the verdict for a subscription the cached data still shows active.
    if (cachedSubActive() == true) return now >= saturatingAdd(*expiry, policy.subExpiryBufferHours * 3600);
    return true;
}

void SubscriptionCheck::startSubVerify()
{
    begin(true);
}

void SubscriptionCheck::retrySubVerify()
{
    begin(false);
}

void SubscriptionCheck::begin(bool pause)
{
    // A second start during a running check is ignored, so two checks cannot overlap or show two
    // results.
    if (m_pending) return;
    m_pending = true;
    // While the pause runs this stays false, so a configuration load that finishes meanwhile does
    // not end the check.
    m_awaitingMain = false;
    log(QStringLiteral("start"));
    if (m_task) m_task->cancel();
    m_task.reset();
    if (!pause) {
        requestSubVerifyReload();
        return;
    }
    m_task.emplace();
    // The task keeps its own token, because m_task may be replaced or reset while it sleeps.
    const platform::CancellationToken token = m_task->token();
    platform::Scheduler *scheduler = m_deps.scheduler;
    platform::startTask(this, [this, token, scheduler]() -> QCoro::Task<> {
        const bool slept =
            co_await platform::sleepFor(kPause, token, scheduler ? *scheduler : platform::Scheduler::shared());
        // State may have changed during the sleep, so the reload is requested only if this check
        // is still the current one.
        if (slept && !token.isCancelled() && m_pending) requestSubVerifyReload();
    });
}

void SubscriptionCheck::requestSubVerifyReload()
{
    // Set before the post, so that a result delivered while the notification is being handled is
    // not dropped by finishSubVerify().
    m_awaitingMain = true;
    (m_deps.hub ? *m_deps.hub : platform::NotificationHub::shared()).post(QString::fromLatin1(kSmartStatusReloadMain));
    // The handle replaced here belongs to the task running this step, or to one already cancelled.
    m_task.emplace();
    const platform::CancellationToken token = m_task->token();
    platform::Scheduler *scheduler = m_deps.scheduler;
    platform::startTask(this, [this, token, scheduler]() -> QCoro::Task<> {
        const bool slept =
            co_await platform::sleepFor(kReloadLimit, token, scheduler ? *scheduler : platform::Scheduler::shared());
        // Leaves silently if the wait was cancelled or the check has already finished; otherwise a
        // second dialog would follow the real result.
        if (!slept || token.isCancelled() || !m_pending) co_return;
        // The state is cleared before the dialog is shown, so that its retry button gets past the
        // guard in begin().
        m_pending = false;
        m_awaitingMain = false;
        m_task.reset();
        log(QStringLiteral("error timeout"));
        present(SubVerifyResult::Error);
    });
}

void SubscriptionCheck::reloadAgain()
{
    // Also cuts short a pause still running, in which case the reload is requested at once. The
    // old limit must be cancelled, or it would end the check early with an error.
    if (m_task) std::exchange(m_task, std::nullopt)->cancel();
    requestSubVerifyReload();
}

void SubscriptionCheck::finishSubVerify(bool configLoaded)
{
    // Results of ordinary configuration loads arrive here too and are ignored unless a check is
    // waiting for one.
    if (!m_pending || !m_awaitingMain) return;
    m_pending = false;
    m_awaitingMain = false;
    if (m_task) m_task->cancel();
    m_task.reset();
    SubVerifyResult result = SubVerifyResult::Error;
    if (!configLoaded) {
        log(QStringLiteral("error"));
    } else {
        const auto &r = response();
        // Signs of expiry are tested before the panel is consulted: with subActive true but
        // switchState "exp" the result is Expired. If neither sign is there, only a panel state of
        // "expired" gives Expired, and a missing panel means Active.
        if (!r)
            result = SubVerifyResult::Active;
        else if (r->main.subActive == false)
            result = SubVerifyResult::Expired;
        else if (r->main.switchState == QLatin1String("exp"))
            result = SubVerifyResult::Expired;
        else if (!r->subPanel)
            result = SubVerifyResult::Active;
        else
            result =
                r->subPanel->state == QLatin1String("expired") ? SubVerifyResult::Expired : SubVerifyResult::Active;
        log(result == SubVerifyResult::Active ? QStringLiteral("ok") : QStringLiteral("expired"));
    }
    present(result);
}

void SubscriptionCheck::present(SubVerifyResult result)
{
    // The button actions keep this raw pointer, so the hub must outlive the dialog.
    platform::NotificationHub *hub = m_deps.hub ? m_deps.hub : &platform::NotificationHub::shared();
    // The dialog may stay open longer than this object; the guarded pointer then turns retry into
    // a no-op.
    QPointer<SubscriptionCheck> self(this);
    ui::OverlayDialog dialog = subVerifyResultDialog(
        result, [hub] { hub->post(QString::fromLatin1(kSmartStatusOpenSubscription)); },
        [hub] { hub->post(QString::fromLatin1(kSmartStatusToggleOn)); },
        [self] {
            if (self) self->retrySubVerify();
        });
    if (m_deps.present)
        m_deps.present(std::move(dialog));
    else
        ui::OverlayCenter::shared().present(std::move(dialog));
}

// Only the callback that fits the result ends up in the dialog; the other two are dropped. The id
// differs by result, so the three dialogs can be told apart by it.
ui::OverlayDialog SubscriptionCheck::subVerifyResultDialog(SubVerifyResult result,
                                                           std::function<void()> openSubscription,
                                                           std::function<void()> toggleOn, std::function<void()> retry)
{
    ui::OverlayDialog dialog;
    dialog.priority = 10;
    QString symbol;
    QString primary;
    // The default label of the cancel button; only the Error case replaces it.
    QString secondary = QString::fromUtf8("Позже");
    std::function<void()> action;
    switch (result) {
    case SubVerifyResult::Expired:
        dialog.id = QStringLiteral("smart_status_sub_result_expired");
        symbol = QStringLiteral("creditcard");
        dialog.title = QString::fromUtf8("Подписка закончилась");
        dialog.message = QString::fromUtf8("Доступ приостановлен — VPN снова заработает сразу после продления.");
        primary = QString::fromUtf8("Продлить");
        action = std::move(openSubscription);
        break;
    case SubVerifyResult::Active:
        dialog.id = QStringLiteral("smart_status_sub_result_active");
        symbol = QStringLiteral("checkmark.circle");
        dialog.title = QString::fromUtf8("Подписка активна");
        dialog.message = QString::fromUtf8("Дело не в подписке. Включите VPN ещё раз — мы перепроверим соединение, "
                                           "а если не поможет, попробуйте сменить сервер.");
        primary = QString::fromUtf8("Включить снова");
        action = std::move(toggleOn);
        break;
    case SubVerifyResult::Error:
        dialog.id = QStringLiteral("smart_status_sub_result_error");
        symbol = QStringLiteral("exclamationmark.circle");
        dialog.title = QString::fromUtf8("Ошибка");
        dialog.message = QString::fromUtf8("Не удалось проверить подписку. Проверьте интернет и попробуйте ещё раз.");
        primary = QString::fromUtf8("Повторить");
        secondary = QString::fromUtf8("Закрыть");
        action = std::move(retry);
        break;
    }
    // Must follow the switch, which fills in the symbol, the labels and the action.
    dialog.icon = ui::OverlayDialogIcon::badge(symbol);
    dialog.buttons = {ui::OverlayDialogButton(primary, ui::OverlayDialogRole::Normal, std::move(action)),
                      ui::OverlayDialogButton(secondary, ui::OverlayDialogRole::Cancel)};
    return dialog;
}

} // namespace health
