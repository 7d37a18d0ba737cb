/*
 * Runs the command found in a silent push payload. handle() tests the known keys in a fixed order
 * and runs at most one command: a review prompt, a dismissal, a VPN key deletion or a version
 * check. Outside effects go through Environment, where several hooks may be unset and the delayed
 * tasks, scheduler and notification hub fall back to the shared ones.
 */
#include "app/silentpushhandler.h"

#include "app/delayedtasks.h"
#include "home/homesignals.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaycenter.h"

namespace app {

namespace {
bool isMap(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap;
}
// Tests the stored type, not whether it converts, so a number doesn't pass as text although
// QVariant could turn it into some.
bool isString(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}
} // namespace

SilentPushHandler::SilentPushHandler(Environment env) : m_env(std::move(env)) {}

QCoro::Task<> SilentPushHandler::handle(QVariantMap userInfo)
{
    const QVariant review = userInfo.value(QStringLiteral("review"));
    // With a "review" map and a "dismiss" text in one payload just the review runs; if "review" is
    // text instead, the test fails and "dismiss" is tried.
    if (isMap(review)) {
        co_await handleReviewRequest(review.toMap());
    } else if (isString(userInfo.value(QStringLiteral("dismiss")))) {
        handleDismiss();
    } else if (isString(userInfo.value(QStringLiteral("delkey")))) {
        co_await handleDeleteVPNKey();
    } else if (isMap(userInfo.value(QStringLiteral("force_update")))) {
        handleForceUpdate();
    }
}

ui::OverlayDialog SilentPushHandler::reviewDialog(const QString &title, const QString &message,
                                                  const QString &reviewButton, const QString &dismissButton,
                                                  std::function<void()> openReviewPage)
{
    ui::OverlayDialog d;
    d.id = QLatin1String(kReviewDialogId);
    d.title = title;
    d.message = message;
    d.icon = ui::OverlayDialogIcon::badge(QStringLiteral("star.fill"));
    d.buttons = {ui::OverlayDialogButton(reviewButton, ui::OverlayDialogRole::Normal, std::move(openReviewPage)),
                 ui::OverlayDialogButton(dismissButton, ui::OverlayDialogRole::Cancel)};
    return d;
}

QCoro::Task<> SilentPushHandler::handleReviewRequest(QVariantMap review)
{
    QStringList texts;
    // All four texts are needed: one missing or of another type drops the whole request. Their
    // order here fixes the indices used for the dialog below.
    for (const char *key : {"title", "message", "reviewButton", "dismissButton"}) {
        const QVariant v = review.value(QLatin1String(key));
        if (!isString(v)) co_return;
        texts << v.toString();
    }
    auto present = m_env.present ? m_env.present
                                 : [](ui::OverlayDialog d) { ui::OverlayCenter::presentFromAnyThread(std::move(d)); };
    // Captures copies and not this, so a delayed run doesn't depend on the handler still being
    // there.
    auto show = [present, texts, open = m_env.openReviewPage] {
        present(reviewDialog(texts[0], texts[1], texts[2], texts[3], open));
    };
    // Without an isActive hook the application counts as inactive, and the dialog goes to the
    // delayed tasks.
    if (m_env.isActive && m_env.isActive())
        show();
    else
        (m_env.delayedTasks ? *m_env.delayedTasks : DelayedTasksManager::shared())
            .add(QLatin1String(kReviewTaskName), show);
}

void SilentPushHandler::handleDismiss()
{
    if (m_env.endSheets) m_env.endSheets();
    (m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared()).post(ui::dismissAllModals);
}

QCoro::Task<> SilentPushHandler::handleDeleteVPNKey()
{
    // The key goes only when the service, asked with the trusted device identifier, answers that
    // this device has none: a failed, refused or timed-out check keeps it.
    if (!m_env.fetchKeyData) co_return;
    // Keeps two kinds of nothing apart: no answer at all, and an answer saying there is no key
    // data. Both leave keyData empty, but just the second may lead to a removal.
    bool answered = false;
    std::optional<QString> keyData;
    try {
        auto fetch = m_env.fetchKeyData;
        const auto result = co_await platform::withTimeout<std::optional<QString>>(
            [fetch](platform::CancellationToken token) { return fetch(token); }, kKeyCheckTimeout,
            m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared());
        if (result) {
            answered = true;
            keyData = *result;
        }
    } catch (...) {
        answered = false;
    }
    // An answer with no value or with empty text goes on to the removal; an answer of "abc", or no
    // answer, stops here.
    if (!answered || (keyData && !keyData->isEmpty())) co_return;

    TunnelPort *tunnel = m_env.tunnel;
    // When the removal reports false, the configured flag isn't touched and vpnKeyDeleted isn't
    // posted.
    if (!co_await tunnel->removeConfiguration(QStringLiteral("delkey"))) co_return;
    // The flag is read back from the actual configuration, not assumed false, and set before the
    // post so observers find it up to date.
    tunnel->setConfigured(co_await tunnel->checkConfigurationExists());
    (m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared()).post(home::vpnKeyDeleted);
}

void SilentPushHandler::handleForceUpdate()
{
    // The "force_update" map only has to be present; its contents aren't read.
    if (m_env.checkVersion) m_env.checkVersion();
}

} // namespace app
