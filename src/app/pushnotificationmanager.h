#pragma once

#include "platform/usernotify/usernotifications.h"

#include <QObject>

#include <functional>

namespace app {

// Whether the user allows the application's notifications: reads and asks the permission,
// registers for remote notifications once it is given, and opens the desktop's notification
// settings. Main thread.
class PushNotificationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY changed)
    Q_PROPERTY(
        platform::UserNotifications::AuthorizationStatus authorizationStatus READ authorizationStatus NOTIFY changed)
public:
    using Status = platform::UserNotifications::AuthorizationStatus;

    struct Environment {
        platform::UserNotifications *notifications = nullptr;
        // Records the permission answer ("granted" = "true"/"false").
        std::function<void(bool granted)> trackPermission;
        // Called when a registration is due; the token or the failure comes back to the
        // application through the platform.
        std::function<void()> registerForRemoteNotifications;
        // Opens the desktop's notification settings; false when there is none to open.
        std::function<bool()> openSettings;
    };

    explicit PushNotificationManager(Environment env, QObject *parent = nullptr);

    bool isAuthorized() const { return m_authorized; }
    Status authorizationStatus() const { return m_status; }

    Q_INVOKABLE void checkAuthorizationStatus();
    Q_INVOKABLE bool requestAuthorization();
    void registerIfAuthorized();
    Q_INVOKABLE void openNotificationSettings();

signals:
    void changed();

private:
    void publish(Status status, bool authorized);

    Environment m_env;
    bool m_authorized = false;
    Status m_status = Status::NotDetermined;
};

} // namespace app
