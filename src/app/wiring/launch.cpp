/*
 * Fills the table of callbacks through which the launch delegate drives the other subsystems, then
 * routes application, window, wake and single-instance signals to the parts concerned. Callbacks
 * that need parts made later hold the whole record by reference and look the part up when they
 * run. createVPNManager makes the tunnel port and what is built on it, so callbacks that use those
 * parts unchecked must follow it. The window, onboarding flow, version checker, updater and
 * notification manager are dereferenced during installation and must already exist.
 */
#include "app/wiring/appparts.h"

#include "api/client/securitymanager.h"
#include "app/appdelegate.h"
#include "app/delayedtasks.h"
#include "app/pushnotificationmanager.h"
#include "app/quickwindowhost.h"
#include "app/profilecleanup.h"
#include "app/urlactions.h"
#include "app/wakewatcher.h"
#include "diagnostics/analyticsmanager.h"
#include "health/healthprotocols.h"
#include "health/smartstatusengine.h"
#include "onboarding/onboardingflow.h"
#include "platform/singleinstance/singleinstance.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/vpnmanager.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>

namespace app {

void installLaunch(AppParts &parts)
{
    QApplication &app = parts.app;
    QuickWindowHost &window = *parts.window;
    onboarding::OnboardingFlow &onboardingFlow = *parts.onboardingFlow;
    update::AppVersionChecker &versionChecker = *parts.versionChecker;
    parts.wake = std::make_unique<WakeWatcher>();
    // The interface is ready: the version check, and deferred work half a second later; both wait
    // while the onboarding shows and follow when it ends.
    auto ready = [&app, &onboardingFlow, &versionChecker] {
        // activeChanged fires for the start of the onboarding as well as its end; this check lets
        // only the end through. Nothing here limits the rest to one run: each showing of the
        // window and each activation repeats it.
        if (onboardingFlow.isActive()) return;
        versionChecker.checkVersion();
        QTimer::singleShot(500, &app, [] { DelayedTasksManager::shared().executeAll(); });
    };
    QObject::connect(&window, &QuickWindowHost::shown, &app, ready);
    QObject::connect(&onboardingFlow, &onboarding::OnboardingFlow::activeChanged, &app, ready);
    // While the onboarding shows, the main configuration is fetched once so that the home screen
    // has it when the onboarding ends.
    QObject::connect(&window, &QuickWindowHost::shown, &app, [&app, &onboardingFlow] {
        // The window can be shown many times, so the claim decides whether this showing starts the
        // fetch.
        if (onboardingFlow.claimPrewarm()) platform::startTask(&app, onboarding::OnboardingFlow::prewarmMainConfig);
    });
    AppDelegateEnvironment env;
    env.resolveOnboardingEligibility = [] { onboarding::OnboardingFlow::resolveEligibility(); };
    // Takes ready by copy, because the callback is used after this function's locals are gone.
    env.observeAppLifecycle = [&parts, ready] {
        QApplication &app = parts.app;
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                         [&parts, ready](Qt::ApplicationState state) {
                             // parts.delegate is read when the signal arrives, since it is still
                             // null while this table is being filled. Any state other than active,
                             // such as inactive or hidden, counts as resigning.
                             if (state == Qt::ApplicationActive) {
                                 parts.delegate->didBecomeActive();
                                 ready();
                             } else {
                                 parts.delegate->didResignActive();
                             }
                         });
        QObject::connect(parts.window.get(), &QuickWindowHost::minimizedChanged, &app, [&parts](bool minimized) {
            minimized ? parts.delegate->didMiniaturize() : parts.delegate->didDeminiaturize();
        });
    };
    env.startNetworkMonitoring = [] { AnalyticsManager::shared().startNetworkMonitoring(); };
    env.appOpened = [](QString source) { AnalyticsManager::shared().appOpened(source); };
    env.createVPNManager = [&parts] {
        // The port comes first because the widget centre, links and tray menu take it as an
        // argument and the silent push environment stores its address. Its existence also makes
        // the tunnel visible to the health engine.
        TunnelPort &port = parts.ensureTunnel();
        makeWidgetCenter(parts, port);
        makeLinks(parts, port);
        parts.silentEnv.tunnel = &port;
        makeTrayMenu(parts, port);
        makeHomeController(parts);
    };
    update::AppUpdater &appUpdater = *parts.appUpdater;
    env.startUpdater = [&appUpdater] { appUpdater.start(); };
    // Dereferences the widget centre without a check, so createVPNManager has to run earlier.
    env.startWidgetCenter = [&parts] { parts.widgets->start(); };
    env.checkSystemExtensionUpdate = []() -> QCoro::Task<> {
        co_await tunnel::VPNManager::shared().checkSystemExtensionUpdate();
    };
    env.observeSleepWake = [&parts] {
        parts.wake->start();
        QObject::connect(parts.wake.get(), &WakeWatcher::woke, &parts.app, [&parts] {
            parts.delegate->didWake();
            // The wall clock jumped across the sleep.
            parts.smartStatus->clockChanged(QString::fromUtf8(health::SmartStatusEngine::kClockReasonSystem));
            // The centre may not exist yet if the machine wakes before createVPNManager has run.
            if (parts.widgets) parts.widgets->publishState(true);
        });
    };
    env.performOneTimeVPNCleanup = [&parts] { parts.cleanup->perform(); };
    PushNotificationManager &notifications = *parts.notifications;
    env.registerIfAuthorized = [&notifications]() -> QCoro::Task<> {
        notifications.registerIfAuthorized();
        // Nothing is awaited; the co_return makes this lambda a coroutine, which the Task return
        // type requires.
        co_return;
    };
    env.engineForeground = [] {
        // The installed engine is looked up on each call, and the call is skipped when there is
        // none.
        if (auto *engine = health::SmartStatusEngineHooks::installed()) engine->onForeground();
    };
    env.engineBackground = [] {
        if (auto *engine = health::SmartStatusEngineHooks::installed()) engine->onBackground();
    };
    env.window = &window;
    // ensureTunnel makes the port if it does not exist yet, and createVPNManager would then reuse
    // the same one.
    env.selfHealIfNeeded = [&parts]() -> QCoro::Task<> { co_await parts.ensureTunnel().selfHealIfNeeded(); };
    env.deviceIdTrusted = [] { return api::SecurityManager::shared().vendorID().trusted; };
    env.tunnel = [&parts] { return &parts.ensureTunnel(); };
    // Comes after the last assignment to env, so the delegate receives a complete table.
    parts.delegate = new AppDelegate(env, &app);

    // Messages are matched whole against the reopen and quit words; any other text is handled as a
    // link. For a reopen the delegate decides whether the window is brought forward.
    QObject::connect(&parts.instance, &platform::SingleInstance::messageReceived, &app, [&parts](const QString &m) {
        if (m == QLatin1String(platform::SingleInstance::kReopen)) {
            if (parts.delegate->applicationShouldHandleReopen()) parts.window->showMainWindow();
            return;
        }
        if (m == QLatin1String(platform::SingleInstance::kQuit)) {
            // Quitting this way also emits aboutToQuit, so the handler below still publishes the
            // final widget state.
            parts.app.quit();
            return;
        }
        parts.urls->handleURL(QUrl(m));
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&parts] {
        // Passing false records that the application is no longer running. The check covers a quit
        // before the widget centre was made.
        if (parts.widgets) parts.widgets->publishState(false);
    });
}

} // namespace app
