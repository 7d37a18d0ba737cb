#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// The user-notification centre: permission, showing a notification, and the registration for
// remote notifications. Main thread.
class UserNotifications {
    Q_GADGET
public:
    enum class AuthorizationStatus { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3, Ephemeral = 4 };
    Q_ENUM(AuthorizationStatus)

    virtual ~UserNotifications() = default;
    virtual AuthorizationStatus authorizationStatus() = 0;
    // Asks the user; true when notifications may be shown. `error` is set when the request
    // itself failed.
    virtual bool requestAuthorization(QString *error = nullptr) = 0;
    virtual void show(const QString &title, const QString &body) = 0;
    // Registration for remote notifications. The outcome arrives later through `onToken` or
    // `onFailure`, on the main thread.
    virtual void registerForRemoteNotifications(std::function<void(QByteArray token)> onToken,
                                                std::function<void(QString error)> onFailure) = 0;
};

// freedesktop Notifications on the session bus. The desktop asks no permission: notifications
// count as allowed. There is no push service on this platform, so a registration always fails.
class FreedesktopNotifications final : public UserNotifications {
public:
    AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::Authorized; }
    bool requestAuthorization(QString *) override { return true; }
    void show(const QString &title, const QString &body) override;
    void registerForRemoteNotifications(std::function<void(QByteArray)> onToken,
                                        std::function<void(QString)> onFailure) override;
};

} // namespace platform
