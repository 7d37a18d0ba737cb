/*
 * Connects the home side to the rest of the application in two stages. installHome needs little
 * more than the QML engine and registers the receivers for tunnel outcomes, icons and the
 * extension state. makeHomeController runs later, from the launch's createVPNManager callback: it
 * builds the adapters, hands them to the controller as plain pointers, then ties the tab, window,
 * clock and application signals to it. It dereferences the router, window, clock watcher and
 * health engine, so those must have been made before.
 */
#include "app/wiring/appparts.h"

#include "api/client/deploymentvalues.h"
#include "api/client/deviceclockcheck.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "diagnostics/analyticsmanager.h"
#include "health/smartstatusengine.h"
#include "home/homeadapters.h"
#include "home/homecards.h"
#include "home/homecontroller.h"
#include "home/iconcache.h"
#include "home/tunneloutcomepresenter.h"
#include "home/userstop.h"
#include "onboarding/onboardingflow.h"
#include "platform/activity/clockchangewatcher.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/http/networktransport.h"
#include "tunnel/vpnmanager.h"

#include <QApplication>
#include <QQmlApplicationEngine>

namespace app {

void installHome(AppParts &parts)
{
    // What the tunnel reports is worded and shown by the home side.
    parts.tunnelOutcomes = std::make_unique<home::TunnelOutcomePresenter>();
    // The installed receiver keeps this plain pointer, so the presenter has to outlive its use. Of
    // the parts the record owns through unique_ptr it is declared first and therefore destroyed
    // last.
    home::TunnelOutcomePresenter *outcomes = parts.tunnelOutcomes.get();
    tunnel::VPNManager::installOutcomeReceiver(
        [outcomes](const tunnel::TunnelOutcome &outcome) { outcomes->present(outcome); });

    // Pictures the service names on the home screen, kept in the user's cache folder.
    parts.homeIconTransport = std::make_unique<platform::http::NetworkTransport>(
        platform::http::NetworkTransport::Options{api::deployment::extraTrustedCaFile(), nullptr});
    // The cache is given a plain pointer to the transport; the record declares the transport
    // first, so the cache goes away before it.
    parts.homeIcons = home::IconCache::makeDefault(parts.homeIconTransport.get());
    home::IconCache::install(parts.homeIcons.get());
    // The engine exists from the record's constructor on, so the provider can be registered before
    // any window is loaded.
    home::IconCache::installImageProvider(*parts.engine);
    // The home screen's banner follows the tunnel extension's state.
    home::HomeCards::setExtensionSource({[] { return tunnel::VPNManager::shared().systemExtensionState(); },
                                         {},
                                         platform::BundleInfo::shared().osVersion().major});
}

void makeHomeController(AppParts &parts)
{
    parts.homeApi =
        std::make_unique<home::NetworkServiceHomeApi>(api::NetworkService::shared(), api::DeviceClockCheck::shared());
    parts.homeTunnel = std::make_unique<home::VPNManagerHomeTunnel>(tunnel::VPNManager::shared());
    parts.homeHealth = std::make_unique<home::SmartStatusHomeHealth>(*parts.smartStatus);
    // The environment carries plain pointers to the three adapters. They are declared before
    // homeController in the record, so the controller is destroyed first.
    home::HomeEnvironment homeEnv;
    homeEnv.api = parts.homeApi.get();
    homeEnv.tunnel = parts.homeTunnel.get();
    homeEnv.smartStatus = parts.homeHealth.get();
    homeEnv.onboardingEndedThisRun = [] { return onboarding::OnboardingFlow::completedThisLaunch(); };
    homeEnv.homeHint = [](std::optional<bool> subActive, bool isDisconnected) {
        return onboarding::OnboardingFlow::homeHintText(subActive, isDisconnected);
    };
    homeEnv.lastNetworkSatisfied = [] { return AnalyticsManager::shared().lastNetworkSatisfied(); };
    homeEnv.openDateTimeSettings = [] { api::DeviceClockCheck::shared().openDateTimeSettings(); };
    auto &values = api::ObfuscatedValueStore::shared();
    homeEnv.placeholderConfig = home::HomeController::placeholderConfig(
        values.text(api::ValueId::PlaceholderPrivateKey), values.text(api::ValueId::PlaceholderPresharedKey),
        values.text(api::ValueId::PlaceholderPeerKey), values.text(api::ValueId::PlaceholderEndpoint));
    // homeEnv is moved from here, so every field has to be filled in above this line.
    parts.homeController = std::make_unique<home::HomeController>(std::move(homeEnv));
    home::HomeController::install(parts.homeController.get());
    installMigrationSource(parts);
    TabRouter *router = parts.router.get();
    // A reference to the owning pointer, not to the controller: the handlers below look the
    // controller up when they run. It refers to a member of the record, so it stays valid after
    // this function returns.
    auto &homeController = parts.homeController;
    QObject::connect(homeController.get(), &home::HomeController::switchToSupport, router,
                     [router] { router->select(TabRouter::Tab::Support); });
    QObject::connect(parts.clockChanges.get(), &platform::ClockChangeWatcher::clockChanged, homeController.get(),
                     &home::HomeController::handleClockChange);
    // Showing the window counts as the home screen appearing only while its tab is selected; with
    // the Support tab active, for example, the call does nothing.
    const auto appearIfHome = [router, &homeController] {
        if (homeController && router->activeTab() == TabRouter::Tab::Main) homeController->handleAppear();
    };
    QObject::connect(parts.window.get(), &QuickWindowHost::shown, homeController.get(), appearIfHome);
    QObject::connect(parts.window.get(), &QuickWindowHost::closedByUser, homeController.get(),
                     [&homeController] { homeController->handleBackground(); });
    QObject::connect(parts.window.get(), &QuickWindowHost::minimizedChanged, homeController.get(),
                     [&homeController](bool minimized) {
                         minimized ? homeController->handleBackground() : homeController->handleForeground();
                     });
    // Only activation is handled. Merely losing the focus does not send the controller to the
    // background here; closing or minimising the window does.
    QObject::connect(&parts.app, &QGuiApplication::applicationStateChanged, homeController.get(),
                     [&homeController](Qt::ApplicationState state) {
                         if (state != Qt::ApplicationActive) return;
                         // A stop the user made outside the application keeps the system from
                         // starting the tunnel again by itself.
                         home::reconcileUserInitiatedStop(homeController.get());
                         // Runs after the reconciliation above, so activation starts with an
                         // outside stop already dealt with. An activation calls both handlers,
                         // while restoring a minimised window calls handleForeground alone.
                         homeController->handleActivation();
                         homeController->handleForeground();
                     });
}

} // namespace app
