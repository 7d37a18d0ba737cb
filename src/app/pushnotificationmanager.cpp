/*
 * Keeps the last known notification permission for the UI. A check, or a request answered without
 * an error, goes through publish(), which sets both fields before emitting changed so listeners
 * read a matching pair. Environment must supply notifications; the other hooks may be unset.
 */
#include "app/pushnotificationmanager.h"

#include <QTimer>

namespace app {

PushNotificationManager::PushNotificationManager(Environment env, QObject *parent)
    : QObject(parent), m_env(std::move(env))
{
    // Runs from the event loop, so whoever creates this object can connect to changed before the
    // first status arrives.
    QTimer::singleShot(0, this, &PushNotificationManager::checkAuthorizationStatus);
}

void PushNotificationManager::publish(Status status, bool authorized)
{
    m_status = status;
    m_authorized = authorized;
    emit changed();
}

void PushNotificationManager::checkAuthorizationStatus()
{
    const Status status = m_env.notifications->authorizationStatus();
    publish(status, status == Status::Authorized);
}

bool PushNotificationManager::requestAuthorization()
{
    QString error;
    const bool granted = m_env.notifications->requestAuthorization(&error);
    // An error is tracked as a refusal, but the published status stays as it was and nothing is
    // registered.
    if (!error.isEmpty()) {
        if (m_env.trackPermission) m_env.trackPermission(false);
        return false;
    }
    publish(granted ? Status::Authorized : Status::Denied, granted);
    if (m_env.trackPermission) m_env.trackPermission(granted);
    if (granted && m_env.registerForRemoteNotifications) m_env.registerForRemoteNotifications();
    return granted;
}

void PushNotificationManager::registerIfAuthorized()
{
    // Asks the platform afresh, because m_status still says NotDetermined until the first check
    // has run.
    if (m_env.notifications->authorizationStatus() == Status::Authorized && m_env.registerForRemoteNotifications)
        m_env.registerForRemoteNotifications();
}

void PushNotificationManager::openNotificationSettings()
{
    if (m_env.openSettings) m_env.openSettings();
}

} // namespace app
