#include "api/client/deviceclockcheck.h"
#include "api/client/deploymentvalues.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "app/appdelegate.h"
#include "app/delayedtasks.h"
#include "app/loginitem.h"
#include "app/profilecleanup.h"
#include "app/pushdelegate.h"
#include "app/pushnotificationmanager.h"
#include "app/quickwindowhost.h"
#include "app/shellactions.h"
#include "app/silentpushhandler.h"
#include "app/tabrouter.h"
#include "app/traymenu.h"
#include "app/urlactions.h"
#include "app/vpnmanagertunnel.h"
#include "app/wakewatcher.h"
#include "app/widgetcommandcenter.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "health/healthprotocols.h"
#include "health/smartstatusengine.h"
#include "health/subscriptioncheck.h"
#include "onboarding/onboardingflow.h"
#include "home/homeadapters.h"
#include "home/homecards.h"
#include "home/homecontroller.h"
#include "home/homedialogs.h"
#include "home/homesignals.h"
#include "home/iconcache.h"
#include "home/tunneloutcomepresenter.h"
#include "home/updatebannermodel.h"
#include "home/userstop.h"
#include "platform/activity/clockchangewatcher.h"
#include "platform/autostart/autostart.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"
#include "platform/http/networktransport.h"
#include "platform/notify/notificationhub.h"
#include "platform/paths/paths.h"
#include "platform/queue/serialqueue.h"
#include "platform/singleinstance/singleinstance.h"
#include "platform/tasks/cancellation.h"
#include "platform/tray/tray.h"
#include "platform/usernotify/usernotifications.h"
#include "routing/routingconfigfeed.h"
#include "subscription/storelauncher.h"
#include "subscription/webengine.h"
#include "transfer/appmigrationmodel.h"
#include "tunnel/tunnelextrassync.h"
#include "tunnel/tunneltelemetryreader.h"
#include "routing/routingicons.h"
#include "tunnel/vpnmanager.h"
#include "tunnel/vpnroutingmode.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"
#include "update/feedupdater.h"
#include "update/updatepackage.h"
#include "update/updatestatus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QDBusConnection>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TunnelPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RoutingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TransferPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)

namespace {

int g_signalPipe[2] = {-1, -1};

// SIGTERM and SIGINT end the application the way its "Выйти" item does, so the last state is
// published: the handler only wakes the event loop.
void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        if (::read(g_signalPipe[1], &c, 1) > 0) app.quit();
    });
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(g_signalPipe[0], &c, 1);
    };
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The links this launch was given (a desktop hands them over as arguments).
QStringList linkArguments(const QStringList &args)
{
    QStringList links;
    for (const QString &a : args.mid(1))
        if (a.startsWith(QLatin1String("velmora:")) || a.startsWith(QLatin1String("zelvane:"))) links << a;
    return links;
}

// Started by an update ("--after-update PID"): the program that installed this one is still
// quitting and holds the single-instance socket; wait (at most 10 s) until it has gone.
void waitForUpdatedPredecessor(const QStringList &args)
{
    const qsizetype i = args.indexOf(QStringLiteral("--after-update"));
    if (i < 0) return;
    bool ok = false;
    const qint64 pid = args.value(i + 1).toLongLong(&ok);
    if (!ok || pid <= 1 || pid == QCoreApplication::applicationPid()) return;
    QElapsedTimer waited;
    waited.start();
    while (::kill(pid_t(pid), 0) == 0 && waited.elapsed() < 10000)
        QThread::msleep(50);
}

// The tray's view of the updater.
app::UpdaterView trayUpdaterView(const update::AppUpdater &updater)
{
    using K = update::AppUpdateState::Kind;
    static const app::UpdaterView::Kind kinds[] = {
        app::UpdaterView::Kind::Idle,           app::UpdaterView::Kind::Checking,    app::UpdaterView::Kind::UpToDate,
        app::UpdaterView::Kind::Available,      app::UpdaterView::Kind::Downloading, app::UpdaterView::Kind::Extracting,
        app::UpdaterView::Kind::ReadyToInstall, app::UpdaterView::Kind::Installing,  app::UpdaterView::Kind::Failed};
    const update::AppUpdateState &state = updater.state();
    app::UpdaterView view;
    view.kind = kinds[int(state.kind)];
    view.version = state.kind == K::Available || state.kind == K::ReadyToInstall ? state.version : QString();
    view.postponedVersion = updater.postponedVersion();
    return view;
}

// A tunnel change asked for by another program without the widget's token waits for the user.
void confirmOutsideRequest(const QString &action, std::function<void()> onConfirmed)
{
    QString message;
    if (action == QLatin1String("connect"))
        message = QStringLiteral("Другая программа просит подключить VPN.");
    else if (action == QLatin1String("disconnect"))
        message = QStringLiteral("Другая программа просит отключить VPN.");
    else
        message = QStringLiteral("Другая программа просит сменить сервер.");
    ui::OverlayDialog dialog;
    dialog.id = QStringLiteral("outside_request_") + action;
    dialog.title = QStringLiteral("Запрос из другой программы");
    dialog.message = message;
    dialog.icon = ui::OverlayDialogIcon::badge(QStringLiteral("exclamationmark.shield.fill"));
    dialog.buttons = {
        ui::OverlayDialogButton(QStringLiteral("Разрешить"), ui::OverlayDialogRole::Normal, std::move(onConfirmed)),
        ui::OverlayDialogButton(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel)};
    ui::OverlayCenter::shared().present(std::move(dialog));
}

} // namespace

namespace {

// The tunnel owner's telemetry reader, made when the engine first asks after the launch has made
// the tunnel owner.
class TelemetryOfTheTunnel final : public health::TelemetrySource {
public:
    explicit TelemetryOfTheTunnel(std::function<tunnel::VPNManager *()> manager) : m_manager(std::move(manager)) {}
    QCoro::Task<std::optional<health::WGSnapshot>> snapshot(qint64 timeoutMs,
                                                            platform::CancellationToken token = {}) override
    {
        if (!m_reader) {
            tunnel::VPNManager *manager = m_manager();
            if (!manager) co_return std::nullopt;
            m_reader = manager->makeTelemetryReader();
        }
        co_return co_await m_reader->snapshot(timeoutMs, token);
    }

private:
    std::function<tunnel::VPNManager *()> m_manager;
    std::unique_ptr<tunnel::TunnelTelemetryReader> m_reader;
};

// What the widget shows of the engine: busy while it checks or repairs, a problem with its
// diagnosis, and the engine's own caption.
app::WidgetHealthView widgetHealthView(const health::SmartStatusEngine &engine)
{
    using health::SmartStatusHealth;
    app::WidgetHealthView view;
    view.hasPolicy = engine.policy().has_value();
    if (!view.hasPolicy) return view;
    const SmartStatusHealth h = engine.health();
    view.isProblem = h == SmartStatusHealth::Problem;
    view.diagnosisIsNoInternet = engine.diagnosis() == health::SmartStatusDiagnosis::NoInternet;
    if (view.isProblem)
        view.level = app::WidgetVPNState::Health::Problem;
    else if (h == SmartStatusHealth::Checking || h == SmartStatusHealth::Repairing ||
             h == SmartStatusHealth::Rechecking || h == SmartStatusHealth::Refreshing)
        view.level = app::WidgetVPNState::Health::Busy;
    view.caption = engine.statusText();
    return view;
}

} // namespace

int main(int argc, char *argv[])
{
    subscription::prepareWebEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setQuitOnLastWindowClosed(false);
    ui::installFont();

    // One application per user: a second launch hands over its links, or asks for the window.
    waitForUpdatedPredecessor(app.arguments());
    platform::LocalSocketSingleInstance instance;
    const QStringList links = linkArguments(app.arguments());
    if (!instance.becomePrimary()) {
        if (instance.forward(links.isEmpty() ? QStringList{QLatin1String(platform::SingleInstance::kReopen)} : links))
            return 0;
        qWarning("another Velmora is starting or does not answer");
        return 1;
    }

    quitOnTerminationSignals(app);

    // What the tunnel reports is worded and shown by the home side.
    home::TunnelOutcomePresenter tunnelOutcomes;
    tunnel::VPNManager::installOutcomeReceiver(
        [&tunnelOutcomes](const tunnel::TunnelOutcome &outcome) { tunnelOutcomes.present(outcome); });

    auto &hub = platform::NotificationHub::shared();
    // Split routing follows the published main configuration: the mode rules, the catalog's
    // default-on services, the GeoIP and service-list caches.
    routing::RoutingConfigFeed::installShared();

    // The main window and its tab routing.
    QQmlApplicationEngine engine;
    routing::installRoutingImageProviders(engine);
    // Pictures the service names on the home screen, kept in the user's cache folder.
    platform::http::NetworkTransport homeIconTransport({api::deployment::extraTrustedCaFile(), nullptr});
    const std::unique_ptr<home::IconCache> homeIcons = home::IconCache::makeDefault(&homeIconTransport);
    home::IconCache::install(homeIcons.get());
    home::IconCache::installImageProvider(engine);
    // The home screen's banner follows the tunnel extension's state.
    home::HomeCards::setExtensionSource({[] { return tunnel::VPNManager::shared().systemExtensionState(); },
                                         {},
                                         platform::BundleInfo::shared().osVersion().major});
    app::TabRouter::Environment routerEnv;
    // The health engine is made below; the router tells it whether the home tab is on screen.
    health::SmartStatusEngine *healthEngine = nullptr;
    routerEnv.setHomeVisible = [&healthEngine](bool visible) {
        if (healthEngine) healthEngine->setHomeVisible(visible);
    };
    routerEnv.showModeTab = [] { return tunnel::shouldShowModeTab(); };
    routerEnv.launchStore = [](QString source, std::function<void()> openNative) {
        subscription::StoreLauncher::shared().launch(source, std::move(openNative));
    };
    routerEnv.trackTabSelected = [](QString word) {
        AnalyticsManager::shared().track({{QStringLiteral("tab"), word}});
    };
    app::TabRouter router(routerEnv);
    QObject::connect(&api::NetworkService::shared(), &api::NetworkService::currentResponseChanged, &router,
                     &app::TabRouter::refreshVisibleTabs);
    // The first-run onboarding: while it is in progress the window shows its layer and builds no
    // tab content.
    onboarding::OnboardingFlow onboardingFlow({nullptr, [] { return ui::Theme::shared().reduceMotion(); }});
    app::QuickWindowHost window(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Shell/Main.qml")),
        {{QStringLiteral("router"), QVariant::fromValue(&router)},
         {QStringLiteral("updateGate"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Updates/UpdateGate.qml"))},
         {QStringLiteral("onboarding"), QVariant::fromValue(&onboardingFlow)}});
    QObject::connect(&window, &app::QuickWindowHost::closedByUser, [&hub] { hub.post(home::switchToHome); });

    ui::OverlayCenter overlays(
        {nullptr, [&window] { return window.mainWindow(); }, [&window] { window.showMainWindow(); }, {}, {}});
    ui::OverlayCenter::setShared(&overlays);

    // Updates: the update component over the feed, the updater that drives it, the version check.
    // The program folder is the one that holds bin/velmora; only an installed one (with its
    // marker) is ever replaced.
    platform::ThreadQueue updateWorker(QStringLiteral("update-install"));
    platform::http::NetworkTransport updateTransport({api::deployment::extraTrustedCaFile(), nullptr});
    update::ArchiveInstaller::Options installOptions;
    installOptions.programFolder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    installOptions.publicKeys =
        update::package::parseKeys(api::ObfuscatedValueStore::shared().text(api::ValueId::UpdatePublicKeys));
    // The new program starts with an argument list, no shell, and waits for this one to end.
    auto relaunch = [&app, folder = installOptions.programFolder] {
        QProcess::startDetached(update::ArchiveInstaller::relaunchProgram(folder),
                                update::ArchiveInstaller::relaunchArguments(QCoreApplication::applicationPid()));
        QTimer::singleShot(300, &app, [&app] { app.quit(); });
    };
    update::FeedUpdater updateComponent({&updateTransport, platform::currentAppVersion(), platform::paths::runtime(),
                                         installOptions, &updateWorker, true, relaunch, [&app] { app.quit(); }});
    update::AppUpdater::Environment updaterEnv;
    updaterEnv.framework = &updateComponent;
    updaterEnv.builtInFeedUrl = api::ObfuscatedValueStore::shared().text(api::ValueId::UpdateFeedUrl);
    updaterEnv.mainDomain = [] { return api::NetworkService::shared().mainDomain(); };
    updaterEnv.betaMarkerPath = platform::paths::applicationSupport() + QStringLiteral("/beta-channel");
    updaterEnv.vpnUp = [] {
        const auto state = tunnel::VPNManager::shared().connectionState();
        return state == connection::ConnectionState::Connecting || state == connection::ConnectionState::Connected;
    };
    updaterEnv.confirmInstall = [](std::function<void()> onConfirm) {
        ui::OverlayCenter::shared().present(home::HomeDialogs::appUpdateConfirm(std::move(onConfirm)));
    };
    updaterEnv.toast = [](const QString &text, bool error) {
        ui::OverlayCenter::shared().show(error ? ui::OverlayToast::error(text, true)
                                               : ui::OverlayToast::success(text, true));
    };
    updaterEnv.pushTunnelExtras = []() -> QCoro::Task<> { co_await tunnel::TunnelExtrasSync::shared().pushNow(); };
    updaterEnv.openUrl = [](const QUrl &url) { ui::LinkOpener::shared().open(url); };
    updaterEnv.activate = [&window] { window.showMainWindow(); };
    updaterEnv.transport = &updateTransport;
    updaterEnv.downloadFolder = platform::paths::runtime();
    updaterEnv.installQueue = &updateWorker;
    updaterEnv.installArchive = [installOptions](const QString &path) {
        return update::ArchiveInstaller(installOptions).install(path);
    };
    updaterEnv.relaunch = relaunch;
    update::AppUpdater appUpdater(updaterEnv);
    update::AppUpdater::setShared(&appUpdater);
    // The home screen's update banner over the updater.
    home::UpdateBannerModel homeUpdateBanner(appUpdater);
    window.setInitialProperty(QStringLiteral("updateBanner"), QVariant::fromValue<QObject *>(&homeUpdateBanner));

    update::AppVersionChecker::Environment checkerEnv;
    checkerEnv.checkAppVersion = []() -> QCoro::Task<api::AppVersionResponse> {
        auto request = api::NetworkService::shared().checkAppVersion();
        api::AppVersionResponse response = co_await request;
        co_return response;
    };
    checkerEnv.mainDomain = updaterEnv.mainDomain;
    checkerEnv.updater = &appUpdater;
    checkerEnv.log = [](const QString &line) { SupportLog::log(SupportLog::Event::UpdateGate, line); };
    checkerEnv.track = [](const QMap<QString, QString> &event) { AnalyticsManager::shared().track(event); };
    checkerEnv.openUrl = updaterEnv.openUrl;
    update::AppVersionChecker versionChecker(checkerEnv);
    update::AppVersionChecker::setShared(&versionChecker);
    update::UpdateStatus updateStatus({&appUpdater, &versionChecker, checkerEnv.log, checkerEnv.track,
                                       updaterEnv.openUrl,
                                       [](ui::OverlayDialog d) { ui::OverlayCenter::shared().present(std::move(d)); }});
    update::UpdateStatus::setShared(&updateStatus);
    window.setInitialProperty(QStringLiteral("updateStatus"), QVariant::fromValue<QObject *>(&updateStatus));
    // The version check runs when the window comes on screen and whenever the application becomes
    // active (it throttles itself), once the onboarding is over: see `ready` below.

    // The tunnel as the shell sees it, and the widget bridge.
    std::unique_ptr<app::VPNManagerTunnel> tunnelPort;
    app::WidgetCommandCenter::Environment widgetEnv;
    widgetEnv.window = &window;
    widgetEnv.darwin = &platform::DarwinNotifyCenter::shared();
    widgetEnv.deviceClockWrong = [] { return api::DeviceClockCheck::shared().wrong(); };
    widgetEnv.confirm = confirmOutsideRequest;
    widgetEnv.health = [&healthEngine] { return widgetHealthView(*healthEngine); };
    // The widget follows the engine's verdicts, its policy coming or going, and the clock check.
    widgetEnv.watchHealth = [&healthEngine](QObject *context, std::function<void()> changed) {
        for (auto signal : {&health::SmartStatusEngine::healthChanged, &health::SmartStatusEngine::diagnosisChanged,
                            &health::SmartStatusEngine::policyChanged})
            QObject::connect(healthEngine, signal, context, changed);
        QObject::connect(&api::DeviceClockCheck::shared(), &api::DeviceClockCheck::wrongChanged, context,
                         [changed](bool) { changed(); });
    };
    std::unique_ptr<app::WidgetCommandCenter> widgets;
    // The connection health engine: the tunnel owner drives it through its hooks, the API client
    // hands it every main configuration, the shell its activity, the system its clock changes. It
    // reaches the tunnel once the launch has made the tunnel owner.
    TelemetryOfTheTunnel telemetry(
        [&tunnelPort]() -> tunnel::VPNManager * { return tunnelPort ? &tunnel::VPNManager::shared() : nullptr; });
    health::SmartStatusEngine::Deps engineDeps;
    engineDeps.vpn = [&tunnelPort]() -> health::SmartStatusVPNHooks * {
        return tunnelPort ? &tunnel::VPNManager::shared() : nullptr;
    };
    engineDeps.telemetry = &telemetry;
    health::SmartStatusEngine smartStatus(engineDeps);
    health::SmartStatusEngine::setShared(&smartStatus);
    healthEngine = &smartStatus;
    smartStatus.setHomeVisible(router.activeTab() == app::TabRouter::Tab::Main);
    health::SmartStatusEngineHooks::install(&smartStatus);
    api::MainConfigReceivers::shared().health = &smartStatus;
    platform::ClockChangeWatcher clockChanges;
    QObject::connect(&clockChanges, &platform::ClockChangeWatcher::clockChanged, &smartStatus, [&smartStatus] {
        smartStatus.clockChanged(QString::fromUtf8(health::SmartStatusEngine::kClockReasonSystem));
    });
    if (!clockChanges.start()) qInfo("clock changes are not reported on this system");

    auto ensureTunnel = [&]() -> app::TunnelPort & {
        if (!tunnelPort) tunnelPort = std::make_unique<app::VPNManagerTunnel>(tunnel::VPNManager::shared());
        return *tunnelPort;
    };

    app::UrlActions urls({nullptr, nullptr, nullptr, &hub, confirmOutsideRequest});

    // Login item, notifications, remote commands.
    platform::XdgAutostart autostart(platform::XdgAutostart::execLine({QCoreApplication::applicationFilePath()}));
    app::LoginItem loginItem(autostart);
    platform::FreedesktopNotifications userNotifications;
    app::SilentPushHandler::Environment silentEnv;
    silentEnv.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    silentEnv.checkVersion = [&versionChecker] { versionChecker.checkVersion(); };
    silentEnv.fetchKeyData = [](platform::CancellationToken token) -> QCoro::Task<std::optional<QString>> {
        const auto response = co_await api::NetworkService::shared().fetchMainConfig(false, token);
        co_return response.main.keyData;
    };
    app::PushDelegate::Environment pushEnv;
    pushEnv.sendPushToken = [](QString token) -> QCoro::Task<std::optional<QString>> {
        const auto response = co_await api::NetworkService::shared().sendPushToken(token);
        co_return response.update;
    };
    pushEnv.trackReceived = [](QString type, bool foreground) {
        AnalyticsManager::shared().trackPushReceived(type, foreground);
    };
    pushEnv.trackOpened = [](QString type) { AnalyticsManager::shared().track({{QStringLiteral("type"), type}}); };
    pushEnv.isActive = silentEnv.isActive;
    pushEnv.handleSilentCommand = [&silentEnv](QVariantMap payload) -> QCoro::Task<> {
        app::SilentPushHandler handler(silentEnv);
        co_await handler.handle(payload);
    };
    app::PushDelegate pushDelegate(pushEnv);
    app::PushNotificationManager notifications(
        {&userNotifications,
         [](bool granted) { AnalyticsManager::shared().trackNotificationPermission(granted); },
         [&userNotifications, &pushDelegate] {
             userNotifications.registerForRemoteNotifications(
                 [&pushDelegate](QByteArray token) { pushDelegate.didRegisterForRemoteNotifications(token); },
                 [&pushDelegate](QString error) { pushDelegate.didFailToRegisterForRemoteNotifications(error); });
         },
         {}});

    // The tray.
    platform::QtTray tray;
    std::unique_ptr<app::TrayMenu> trayMenu;

    app::ProfileCleanup cleanup(platform::netext::NetworkExtension::shared(), platform::KeyValueStore::standard(),
                                [&ensureTunnel] { return &ensureTunnel(); });

    // The home screen's controller, made with the tunnel owner.
    std::unique_ptr<home::NetworkServiceHomeApi> homeApi;
    std::unique_ptr<home::VPNManagerHomeTunnel> homeTunnel;
    std::unique_ptr<home::SmartStatusHomeHealth> homeHealth;
    std::unique_ptr<home::HomeController> homeController;
    auto makeHomeController = [&] {
        homeApi = std::make_unique<home::NetworkServiceHomeApi>(api::NetworkService::shared(),
                                                                api::DeviceClockCheck::shared());
        homeTunnel = std::make_unique<home::VPNManagerHomeTunnel>(tunnel::VPNManager::shared());
        homeHealth = std::make_unique<home::SmartStatusHomeHealth>(smartStatus);
        home::HomeEnvironment homeEnv;
        homeEnv.api = homeApi.get();
        homeEnv.tunnel = homeTunnel.get();
        homeEnv.smartStatus = homeHealth.get();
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
        homeController = std::make_unique<home::HomeController>(std::move(homeEnv));
        home::HomeController::install(homeController.get());
        // The migration sheet reads the home screen's migration block and asks it for the code.
        home::HomeController *homeForMigration = homeController.get();
        transfer::MigrationSource migration;
        migration.config = [homeForMigration] { return homeForMigration->appMigrationConfig(); };
        migration.transferCode = [homeForMigration]() -> std::optional<QString> {
            const auto &latest = homeForMigration->apiResponse();
            if (latest && latest->main.migration && latest->main.migration->code) return latest->main.migration->code;
            const auto block = homeForMigration->appMigrationConfig();
            return block ? block->code : std::nullopt;
        };
        migration.watchCode = [homeForMigration](QObject *context, std::function<void()> changed) {
            QObject::connect(homeForMigration, &home::HomeController::stateChanged, context, std::move(changed));
        };
        migration.onMigrate = [] {
            SupportLog::log(SupportLog::Event::Migration, QStringLiteral("install"));
            AnalyticsManager::shared().track({});
        };
        migration.onDismiss = [homeForMigration] { homeForMigration->appMigrationLater(); };
        migration.requestCode = [homeForMigration] { return homeForMigration->requestMigrationCode(); };
        transfer::AppMigrationModel::setSharedSource(std::move(migration));
        QObject::connect(homeController.get(), &home::HomeController::navigate, &router,
                         [&router](const QString &route) { router.push(app::TabRouter::Tab::Main, route); });
        QObject::connect(homeController.get(), &home::HomeController::switchToSupport, &router,
                         [&router] { router.select(app::TabRouter::Tab::Support); });
        QObject::connect(&clockChanges, &platform::ClockChangeWatcher::clockChanged, homeController.get(),
                         &home::HomeController::handleClockChange);
        const auto appearIfHome = [&router, &homeController] {
            if (homeController && router.activeTab() == app::TabRouter::Tab::Main) homeController->handleAppear();
        };
        QObject::connect(&window, &app::QuickWindowHost::shown, homeController.get(), appearIfHome);
        QObject::connect(&window, &app::QuickWindowHost::closedByUser, homeController.get(),
                         [&homeController] { homeController->handleBackground(); });
        QObject::connect(&window, &app::QuickWindowHost::minimizedChanged, homeController.get(),
                         [&homeController](bool minimized) {
                             minimized ? homeController->handleBackground() : homeController->handleForeground();
                         });
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, homeController.get(),
                         [&homeController](Qt::ApplicationState state) {
                             if (state != Qt::ApplicationActive) return;
                             // A stop the user made outside the application keeps the system from
                             // starting the tunnel again by itself.
                             home::reconcileUserInitiatedStop(homeController.get());
                             homeController->handleActivation();
                             homeController->handleForeground();
                         });
    };

    // The launch.
    app::AppDelegate *delegate = nullptr;
    app::WakeWatcher wake;
    // The interface is ready: the version check, and deferred work half a second later; both wait
    // while the onboarding shows and follow when it ends.
    auto ready = [&app, &onboardingFlow, &versionChecker] {
        if (onboardingFlow.isActive()) return;
        versionChecker.checkVersion();
        QTimer::singleShot(500, &app, [] { app::DelayedTasksManager::shared().executeAll(); });
    };
    QObject::connect(&window, &app::QuickWindowHost::shown, &app, ready);
    QObject::connect(&onboardingFlow, &onboarding::OnboardingFlow::activeChanged, &app, ready);
    // While the onboarding shows, the main configuration is fetched once so that the home screen
    // has it when the onboarding ends.
    QObject::connect(&window, &app::QuickWindowHost::shown, &app, [&app, &onboardingFlow] {
        if (onboardingFlow.claimPrewarm()) platform::startTask(&app, onboarding::OnboardingFlow::prewarmMainConfig);
    });
    app::AppDelegateEnvironment env;
    env.resolveOnboardingEligibility = [] { onboarding::OnboardingFlow::resolveEligibility(); };
    env.observeAppLifecycle = [&] {
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                delegate->didBecomeActive();
                ready();
            } else {
                delegate->didResignActive();
            }
        });
        QObject::connect(&window, &app::QuickWindowHost::minimizedChanged, &app, [&](bool minimized) {
            minimized ? delegate->didMiniaturize() : delegate->didDeminiaturize();
        });
    };
    env.startNetworkMonitoring = [] { AnalyticsManager::shared().startNetworkMonitoring(); };
    env.appOpened = [](QString source) { AnalyticsManager::shared().appOpened(source); };
    env.createVPNManager = [&] {
        app::TunnelPort &port = ensureTunnel();
        widgetEnv.tunnel = &port;
        widgets = std::make_unique<app::WidgetCommandCenter>(widgetEnv);
        app::WidgetCommandCenter::setShared(widgets.get());
        urls = app::UrlActions({&port, widgets.get(), nullptr, &hub, confirmOutsideRequest});
        silentEnv.tunnel = &port;
        trayMenu = std::make_unique<app::TrayMenu>(
            app::TrayMenuEnvironment{&port, &loginItem, &window, nullptr, &hub,
                                     [&appUpdater] { return trayUpdaterView(appUpdater); },
                                     [&appUpdater](QString action) {
                                         if (action == QLatin1String("msi"))
                                             appUpdater.startMsiUpdate();
                                         else if (action == QLatin1String("install"))
                                             appUpdater.installAvailableUpdate();
                                         else
                                             appUpdater.checkForUpdates();
                                     },
                                     [&app] { app.quit(); }},
            tray);
        QObject::connect(&appUpdater, &update::AppUpdater::stateChanged, trayMenu.get(), &app::TrayMenu::rebuild);
        QObject::connect(&appUpdater, &update::AppUpdater::postponedVersionChanged, trayMenu.get(),
                         &app::TrayMenu::rebuild);
        if (!trayMenu->install())
            qInfo("no system tray on this desktop: the window is the way in; closing it keeps Velmora running");
        makeHomeController();
    };
    env.startUpdater = [&appUpdater] { appUpdater.start(); };
    env.startWidgetCenter = [&] { widgets->start(); };
    env.checkSystemExtensionUpdate = []() -> QCoro::Task<> {
        co_await tunnel::VPNManager::shared().checkSystemExtensionUpdate();
    };
    env.observeSleepWake = [&] {
        wake.start();
        QObject::connect(&wake, &app::WakeWatcher::woke, &app, [&] {
            delegate->didWake();
            // The wall clock jumped across the sleep.
            smartStatus.clockChanged(QString::fromUtf8(health::SmartStatusEngine::kClockReasonSystem));
            if (widgets) widgets->publishState(true);
        });
    };
    env.performOneTimeVPNCleanup = [&] { cleanup.perform(); };
    env.registerIfAuthorized = [&notifications]() -> QCoro::Task<> {
        notifications.registerIfAuthorized();
        co_return;
    };
    env.engineForeground = [] {
        if (auto *engine = health::SmartStatusEngineHooks::installed()) engine->onForeground();
    };
    env.engineBackground = [] {
        if (auto *engine = health::SmartStatusEngineHooks::installed()) engine->onBackground();
    };
    env.window = &window;
    env.selfHealIfNeeded = [&ensureTunnel]() -> QCoro::Task<> { co_await ensureTunnel().selfHealIfNeeded(); };
    env.deviceIdTrusted = [] { return api::SecurityManager::shared().vendorID().trusted; };
    env.tunnel = [&ensureTunnel] { return &ensureTunnel(); };
    delegate = new app::AppDelegate(env, &app);

    QObject::connect(&instance, &platform::SingleInstance::messageReceived, &app, [&](const QString &m) {
        if (m == QLatin1String(platform::SingleInstance::kReopen)) {
            if (delegate->applicationShouldHandleReopen()) window.showMainWindow();
            return;
        }
        urls.handleURL(QUrl(m));
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&widgets] {
        if (widgets) widgets->publishState(false);
    });

    delegate->applicationDidFinishLaunching();
    for (const QString &link : links)
        urls.handleURL(QUrl(link));
    const int rc = app.exec();
    // The views go first: they read the controllers made above until they are gone.
    window.destroyWindow();
    // Nothing may reach the engine once it is gone.
    health::SmartStatusEngineHooks::install(nullptr);
    api::MainConfigReceivers::shared().health = nullptr;
    health::SmartStatusEngine::setShared(nullptr);
    return rc;
}
