/*
 * Builds the autostart, notification and push objects, stores them in AppParts and joins them
 * through callbacks. Registering for remote notifications yields a token or an error, which goes
 * to the push delegate; the delegate's own callbacks lead on to the network service, to analytics
 * and to the silent-command handler. The version checker has to exist in AppParts beforehand,
 * because a reference to it is taken here.
 */
#include "app/wiring/appparts.h"

#include "api/client/networkservice.h"
#include "app/loginitem.h"
#include "app/pushdelegate.h"
#include "app/pushnotificationmanager.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/autostart/autostart.h"
#include "platform/usernotify/usernotifications.h"
#include "update/appversionchecker.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace app {

void installNotifications(AppParts &parts)
{
    // Login item, notifications, remote commands.
    parts.autostart = std::make_unique<platform::XdgAutostart>(
        platform::XdgAutostart::execLine({QCoreApplication::applicationFilePath()}));
    parts.loginItem = std::make_unique<LoginItem>(*parts.autostart, LoginItem::Writes::OnItsOwnThread);
    parts.userNotifications = std::make_unique<platform::FreedesktopNotifications>();
    // A reference into AppParts, not a local: the silent-command callback below captures it and
    // runs long after this function has returned.
    SilentPushHandler::Environment &silentEnv = parts.silentEnv;
    silentEnv.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    update::AppVersionChecker &versionChecker = *parts.versionChecker;
    silentEnv.checkVersion = [&versionChecker] { versionChecker.checkVersion(); };
    silentEnv.fetchKeyData = [](platform::CancellationToken token) -> QCoro::Task<std::optional<QString>> {
        const auto response = co_await api::NetworkService::shared().fetchMainConfig(false, token);
        co_return response.main.keyData;
    };
    PushDelegate::Environment pushEnv;
    pushEnv.sendPushToken = [](QString token) -> QCoro::Task<std::optional<QString>> {
        const auto response = co_await api::NetworkService::shared().sendPushToken(token);
        co_return response.update;
    };
    pushEnv.trackReceived = [](QString type, bool foreground) {
        AnalyticsManager::shared().trackPushReceived(type, foreground);
    };
    pushEnv.trackOpened = [](QString type) { AnalyticsManager::shared().track({{QStringLiteral("type"), type}}); };
    // Copies the predicate set above, so the delegate and the silent handler apply the same test
    // for being in the foreground; it has to be assigned first.
    pushEnv.isActive = silentEnv.isActive;
    pushEnv.handleSilentCommand = [&silentEnv](QVariantMap payload) -> QCoro::Task<> {
        // The handler lives in the coroutine's frame, so it survives while handle() is suspended,
        // and each payload gets a new one.
        SilentPushHandler handler(silentEnv);
        co_await handler.handle(payload);
    };
    parts.pushDelegate = std::make_unique<PushDelegate>(pushEnv);
    platform::FreedesktopNotifications &userNotifications = *parts.userNotifications;
    PushDelegate &pushDelegate = *parts.pushDelegate;
    parts.notifications = std::make_unique<PushNotificationManager>(PushNotificationManager::Environment{
        &userNotifications,
        [](bool granted) { AnalyticsManager::shared().trackNotificationPermission(granted); },
        [&userNotifications, &pushDelegate] {
            userNotifications.registerForRemoteNotifications(
                [&pushDelegate](QByteArray token) { pushDelegate.didRegisterForRemoteNotifications(token); },
                [&pushDelegate](QString error) { pushDelegate.didFailToRegisterForRemoteNotifications(error); });
        },
        {}});
}

} // namespace app
