/*
 * Carries the platform's push callbacks to the hooks in Environment. A registration stores the
 * token as hex text and starts an upload that schedules its own retries. A received payload is
 * counted under its type and then passed to the silent command handler, while an opened one is
 * only counted.
 */
#include "app/pushdelegate.h"

#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"

namespace app {

PushDelegate::PushDelegate(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

QString PushDelegate::encodeToken(const QByteArray &token)
{
    return QString::fromLatin1(token.toHex());
}

QString PushDelegate::notificationType(const QVariantMap &payload)
{
    // The first value stored as text wins, even an empty one. With "type" = 5 and "key" = "sale"
    // the number is passed over and the result is "sale".
    for (const char *key : {"type", "key"}) {
        const QVariant v = payload.value(QLatin1String(key));
        if (v.typeId() == QMetaType::QString) return v.toString();
    }
    return QStringLiteral("notification");
}

void PushDelegate::didRegisterForRemoteNotifications(const QByteArray &token)
{
    const QString text = encodeToken(token);
    auto &defaults = m_env.standardDefaults ? *m_env.standardDefaults : platform::KeyValueStore::standard();
    // Stored before the upload starts, so the token is kept even when every attempt fails.
    defaults.setString(QLatin1String(kPushTokenKey), text);
    platform::startTask(this, [this, text]() -> QCoro::Task<> { co_await sendTokenToServer(text, kUploadRetries); });
}

void PushDelegate::didFailToRegisterForRemoteNotifications(const QString &) {}

QCoro::Task<> PushDelegate::sendTokenToServer(QString token, int retriesLeft)
{
    bool registered = false;
    try {
        const std::optional<QString> answer = co_await m_env.sendPushToken(token);
        // Just the exact word "yes" ends the retries; no answer, another word and an exception all
        // count as a failed attempt.
        registered = answer && *answer == QLatin1String("yes");
    } catch (...) {
        registered = false;
    }
    // Starting with 3 retries left, at most four uploads are made (3, 2, 1, 0), and the last one
    // returns without a pause.
    if (registered || retriesLeft < 1) co_return;
    co_await platform::sleepFor(kRetryPause, {}, m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared());
    // The next attempt is a task of its own, so this coroutine ends instead of waiting for the
    // rest of the chain.
    platform::startTask(
        this, [this, token, retriesLeft]() -> QCoro::Task<> { co_await sendTokenToServer(token, retriesLeft - 1); });
}

void PushDelegate::didReceiveRemoteNotification(const QVariantMap &payload)
{
    const QString type = notificationType(payload);
    // Without an isActive hook the notification is counted as received in the background.
    if (m_env.trackReceived) m_env.trackReceived(type, m_env.isActive && m_env.isActive());
    if (!m_env.handleSilentCommand) return;
    auto handle = m_env.handleSilentCommand;
    platform::startTask(this, [handle, payload]() -> QCoro::Task<> { co_await handle(payload); });
}

void PushDelegate::didOpenNotification(const QVariantMap &payload)
{
    if (m_env.trackOpened) m_env.trackOpened(notificationType(payload));
}

} // namespace app
