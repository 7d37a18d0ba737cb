#pragma once

#include "platform/clock/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace platform {
class KeyValueStore;
}

namespace app {

// The application's answers to the notification centre: the device token is stored and uploaded,
// a notification arriving in front is shown, and every remote notification is counted and handed
// to the silent commands. Main thread.
class PushDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr auto kPushTokenKey = "pushToken";
    static constexpr int kUploadRetries = 3;
    static constexpr platform::Duration kRetryPause{1000};

    struct Environment {
        platform::KeyValueStore *standardDefaults = nullptr;
        platform::Scheduler *scheduler = nullptr;
        // Uploads the token; the server's "update" word. Throws when the request fails.
        std::function<QCoro::Task<std::optional<QString>>(QString token)> sendPushToken;
        std::function<void(QString type, bool foreground)> trackReceived;
        std::function<void(QString type)> trackOpened;
        std::function<bool()> isActive;
        // Runs the silent command of a payload.
        std::function<QCoro::Task<>(QVariantMap payload)> handleSilentCommand;
    };

    explicit PushDelegate(Environment env, QObject *parent = nullptr);

    // Each byte as two lower-case hex digits.
    static QString encodeToken(const QByteArray &token);
    // "type" when it is text, else "key" when it is text, else "notification".
    static QString notificationType(const QVariantMap &payload);

    void didRegisterForRemoteNotifications(const QByteArray &token);
    void didFailToRegisterForRemoteNotifications(const QString &error);
    void didReceiveRemoteNotification(const QVariantMap &payload);
    void didOpenNotification(const QVariantMap &payload);

    QCoro::Task<> sendTokenToServer(QString token, int retriesLeft);

private:
    Environment m_env;
};

} // namespace app
