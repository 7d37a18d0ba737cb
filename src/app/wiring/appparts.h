#pragma once

// What the application is made of. main() makes the application object, then hands this record
// to one wiring function per subsystem (each in this folder, named after its subsystem); the
// record keeps every part alive until the end of main() and takes them apart in the opposite order
// of their declaration here.

#include "app/silentpushhandler.h"
#include "app/widgetcommandcenter.h"

#include <QStringList>

#include <memory>

class QApplication;
class QQmlApplicationEngine;

namespace platform {
class ClockChangeWatcher;
class FreedesktopNotifications;
class NotificationHub;
class QtTray;
class SingleInstance;
class ThreadQueue;
class XdgAutostart;
namespace http {
class NetworkTransport;
}
} // namespace platform
namespace home {
class HomeController;
class IconCache;
class NetworkServiceHomeApi;
class SmartStatusHomeHealth;
class TunnelOutcomePresenter;
class UpdateBannerModel;
class VPNManagerHomeTunnel;
} // namespace home
namespace health {
class SmartStatusEngine;
class TelemetrySource;
} // namespace health
namespace onboarding {
class OnboardingFlow;
}
namespace ui {
class OverlayCenter;
}
namespace update {
class AppUpdater;
class AppVersionChecker;
class FeedUpdater;
class UpdateStatus;
} // namespace update

namespace app {

class AppDelegate;
class LoginItem;
class ProfileCleanup;
class PushDelegate;
class PushNotificationManager;
class MemoryTrim;
class QuickWindowHost;
class TabRouter;
class TrayMenu;
class TunnelPort;
class UrlActions;
class VPNManagerTunnel;
class WakeWatcher;

struct AppParts {
    // Makes the QML engine the window is loaded into.
    AppParts(QApplication &app, platform::SingleInstance &instance);
    ~AppParts();
    AppParts(const AppParts &) = delete;
    AppParts &operator=(const AppParts &) = delete;

    // The tunnel as the shell sees it, made on first use (the launch makes the tunnel owner).
    TunnelPort &ensureTunnel();

    QApplication &app;
    platform::SingleInstance &instance;
    platform::NotificationHub &hub;

    // home.cpp: what the tunnel reports, worded by the home side.
    std::unique_ptr<home::TunnelOutcomePresenter> tunnelOutcomes;
    // shell.cpp: the main window's engine.
    std::unique_ptr<QQmlApplicationEngine> engine;
    // home.cpp: pictures the service names on the home screen.
    std::unique_ptr<platform::http::NetworkTransport> homeIconTransport;
    std::unique_ptr<home::IconCache> homeIcons;
    // shell.cpp: the tab routing, the onboarding layer, the window and its overlays.
    health::SmartStatusEngine *healthEngine = nullptr;
    std::unique_ptr<TabRouter> router;
    std::unique_ptr<onboarding::OnboardingFlow> onboardingFlow;
    std::unique_ptr<QuickWindowHost> window;
    std::unique_ptr<ui::OverlayCenter> overlays;
    std::unique_ptr<MemoryTrim> memoryTrim;
    // update.cpp: the updater, the version check and what shows them.
    std::unique_ptr<platform::ThreadQueue> updateWorker;
    std::unique_ptr<platform::http::NetworkTransport> updateTransport;
    std::unique_ptr<update::FeedUpdater> updateComponent;
    std::unique_ptr<update::AppUpdater> appUpdater;
    std::unique_ptr<home::UpdateBannerModel> homeUpdateBanner;
    std::unique_ptr<update::AppVersionChecker> versionChecker;
    std::unique_ptr<update::UpdateStatus> updateStatus;
    // tunnel.cpp and widget.cpp: the tunnel port and the widget bridge.
    std::unique_ptr<VPNManagerTunnel> tunnelPort;
    WidgetCommandCenter::Environment widgetEnv;
    std::unique_ptr<WidgetCommandCenter> widgets;
    // health.cpp: the connection health engine and the clock changes it hears.
    std::unique_ptr<health::TelemetrySource> telemetry;
    std::unique_ptr<health::SmartStatusEngine> smartStatus;
    std::unique_ptr<platform::ClockChangeWatcher> clockChanges;
    // shell.cpp: links.
    std::unique_ptr<UrlActions> urls;
    // notifications.cpp: login item, notifications, remote commands.
    std::unique_ptr<platform::XdgAutostart> autostart;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<platform::FreedesktopNotifications> userNotifications;
    SilentPushHandler::Environment silentEnv;
    std::unique_ptr<PushDelegate> pushDelegate;
    std::unique_ptr<PushNotificationManager> notifications;
    // tray.cpp.
    std::unique_ptr<platform::QtTray> tray;
    std::unique_ptr<TrayMenu> trayMenu;
    // tunnel.cpp: the one-time clean-up of old tunnel profiles.
    std::unique_ptr<ProfileCleanup> cleanup;
    // home.cpp: the home screen's controller over its ports, made with the tunnel owner.
    std::unique_ptr<home::NetworkServiceHomeApi> homeApi;
    std::unique_ptr<home::VPNManagerHomeTunnel> homeTunnel;
    std::unique_ptr<home::SmartStatusHomeHealth> homeHealth;
    std::unique_ptr<home::HomeController> homeController;
    // launch.cpp: the launch sequence (the delegate is the application's child).
    AppDelegate *delegate = nullptr;
    std::unique_ptr<WakeWatcher> wake;
};

// The subsystems' wiring, in the order main() runs it.
void installHome(AppParts &parts);
void installRouting(AppParts &parts);
void installShell(AppParts &parts);
void installUpdates(AppParts &parts);
void installWidget(AppParts &parts);
void installHealth(AppParts &parts);
void installLinks(AppParts &parts);
void installNotifications(AppParts &parts);
void installTray(AppParts &parts);
void installTunnel(AppParts &parts);
void installLaunch(AppParts &parts);

// Made by the launch once the tunnel owner exists.
void makeWidgetCenter(AppParts &parts, TunnelPort &port);
void makeLinks(AppParts &parts, TunnelPort &port);
void makeTrayMenu(AppParts &parts, TunnelPort &port);
void makeHomeController(AppParts &parts);
// The migration sheet's source over the home screen's controller.
void installMigrationSource(AppParts &parts);

// A tunnel change asked for by another program without the widget's token waits for the user.
void confirmOutsideRequest(const QString &action, std::function<void()> onConfirmed);

} // namespace app
