/*
 * Plays the system's notification service in tests with an answer chosen beforehand, and counts or
 * records what it is asked to do.
 */
#pragma once

#include "platform/usernotify/usernotifications.h"

#include <QList>
#include <utility>

namespace platform {

class FakeUserNotifications final : public UserNotifications {
public:
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
    // The user's answer to a request; an error instead when `requestError` is not empty.
    bool grant = true;
    QString requestError;
    int requests = 0;
    int registrations = 0;
    QList<std::pair<QString, QString>> shown;

    AuthorizationStatus authorizationStatus() override { return status; }
    bool requestAuthorization(QString *error) override
    {
        // Counted before the outcome is decided, so a failing request counts too; a failure leaves
        // `status` as it was.
        ++requests;
        if (!requestError.isEmpty()) {
            if (error) *error = requestError;
            return false;
        }
        status = grant ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        return grant;
    }
    void show(const QString &title, const QString &body) override { shown.append({title, body}); }
    void registerForRemoteNotifications(std::function<void(QByteArray)>, std::function<void(QString)>) override
    {
        // Neither callback is kept or called: a registration gets no answer here.
        ++registrations;
    }
};

} // namespace platform
