/*
 * Builds the home screen's parts, wires them to one another through callbacks and turns their
 * changes into one stateChanged signal that the QML properties follow. User taps, lifecycle events
 * and hub notifications enter here and are passed to the part that owns the job. Work that must
 * wait on the service runs as a coroutine task begun by launch(). The parts refer to each other in
 * circles, so construction order and late lookup through `this` matter. At the end, install() and
 * create() decide which controller QML receives.
 */
#include "home/homecontroller.h"

#include "diagnostics/analyticsmanager.h"
#include "home/alertcard.h"
#include "home/homeinert.h"
#include "home/homeoffer.h"
#include "home/homesignals.h"
#include "home/hometext.h"
#include "home/homeswitch.h"
#include "home/keyfetcher.h"
#include "home/mainconfigloader.h"
#include "home/migrationprompt.h"
#include "home/paymentnavigation.h"
#include "home/serverchangechip.h"
#include "home/serverchangeflow.h"
#include "home/servermanager.h"
#include "home/statuscapsule.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaycenter.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>
#include <QUuid>

namespace home {

// The connections are made only after makeParts(), because each one needs a live part to attach
// to. The server manager and the server-change flow have no connection here: the switch relays the
// former, and the flow shows itself through the chip it was given.
HomeController::HomeController(HomeEnvironment env, QObject *parent) : QObject(parent), m_services(std::move(env))
{
    makeParts();
    // A change of any part is a change of the screen (the switch relays its position's).
    connect(m_chip.get(), &ServerChangeChip::changed, this, &HomeController::stateChanged);
    connect(m_payment.get(), &PaymentNavigation::changed, this, &HomeController::stateChanged);
    connect(m_migration.get(), &MigrationPrompt::changed, this, &HomeController::stateChanged);
    connect(m_alertCard.get(), &AlertCard::changed, this, &HomeController::stateChanged);
    connect(m_loader.get(), &MainConfigLoader::changed, this, &HomeController::stateChanged);
    connect(m_keys.get(), &KeyFetcher::changed, this, &HomeController::stateChanged);
    connect(m_switch.get(), &HomeSwitch::changed, this, &HomeController::stateChanged);
    connect(m_capsule.get(), &StatusCapsule::changed, this, &HomeController::stateChanged);
    // This closes a loop: stateChanged calls followBlock(), and the switch's own changed() raises
    // stateChanged again. It ends only as long as followBlock() stays silent when it has nothing
    // new to report.
    connect(this, &HomeController::stateChanged, m_switch.get(), &HomeSwitch::followBlock);
    connect(m_switch.get(), &HomeSwitch::coachPulseScaleChanged, this, &HomeController::coachPulseScaleChanged);
    HomeTunnel &tunnel = m_services.tunnel();
    connect(&tunnel, &HomeTunnel::connectionStateChanged, this, &HomeController::stateChanged);
    connect(&tunnel, &HomeTunnel::configuredChanged, this, &HomeController::stateChanged);
    // Traffic counters have a signal of their own, so a new byte count re-reads two properties
    // instead of every binding that listens to stateChanged.
    connect(&tunnel, &HomeTunnel::trafficChanged, this, &HomeController::trafficChanged);
    observeNotifications();
}

// Members are destroyed in reverse order of declaration, which the header keeps the same as the
// creation order in makeParts(). Parts that hold references, such as the switch, therefore go
// before the parts they refer to. Keep both orders in step when adding a part.
HomeController::~HomeController() = default;

// The parts and how each reaches the others.
void HomeController::makeParts()
{
    // Two kinds of links are made below. A reference such as *m_keys is taken at once, so that
    // part must already exist. A hook captures only `this` and looks its target up when called, so
    // it may name a part created further down. For that reason no part may call a hook from its
    // constructor.
    const HomeServices &s = m_services;
    m_serverManager = std::make_unique<ServerManager>();
    m_chip = std::make_unique<ServerChangeChip>(s);
    m_payment = std::make_unique<PaymentNavigation>(
        s, PaymentNavigation::Hooks{
               [this] { return m_loader->loadMainAPI(QString::fromLatin1(MainConfigLoader::kPaymentPoll)); },
               [this] {
                   // No response yet, a response without an offer and an offer without an
                   // `enabled` value all give false here; only an explicit true counts as an offer
                   // that is on.
                   const auto &response = m_loader->response();
                   const auto offer = response ? response->main.homeOffer : std::nullopt;
                   return offer && offer->enabled.value_or(false);
               },
               [this] { m_switch->handleSwitchAction(); }});
    m_migration = std::make_unique<MigrationPrompt>(
        s, MigrationPrompt::Hooks{[this] { return m_loader->loadMainAPI(QStringLiteral("migration_code")); },
                                  [this]() -> std::optional<api::MigrationConfig> {
                                      const auto &response = m_loader->response();
                                      return response ? response->main.migration : std::nullopt;
                                  }});
    AlertCard::Hooks alertHooks;
    // The alert card can start nearly any of the screen's actions, yet it knows none of the other
    // parts: everything it may trigger is listed in these hooks.
    alertHooks.navigatingToPayment = [this] { return m_payment->isNavigating(); };
    alertHooks.openStore = [this](const QString &source) { m_payment->openStore(source); };
    alertHooks.openSheet = [this](const QString &sheet) { setSheet(sheet); };
    alertHooks.openWebSheet = [this](const QUrl &url, bool fullscreen) { openWebSheet(url, fullscreen); };
    alertHooks.openSupport = [this] { emit switchToSupport(); };
    alertHooks.changeServer = [this] { return m_serverChanges->changeServerAction(); };
    alertHooks.reconnect = [this] { return m_serverChanges->reconnect(); };
    alertHooks.migration = [this]() -> std::optional<api::MigrationConfig> {
        // The loader's response comes first. The API client's current response is asked only when
        // the loader has none or its response carries no migration, so an alert can still open the
        // migration before this screen's own load has finished.
        if (const auto &response = m_loader->response(); response && response->main.migration)
            return response->main.migration;
        const auto current = m_services.api().currentResponse();
        return current ? current->main.migration : std::nullopt;
    };
    alertHooks.showMigration = [this](const api::MigrationConfig &config) {
        // Unlike the prompts after a load, which go through maybeShow() and maybeOfferPromo(), a
        // tap on the alert calls show() directly.
        m_migration->show(config, QStringLiteral("alert"), 0);
    };
    m_alertCard = std::make_unique<AlertCard>(s, std::move(alertHooks));

    MainConfigLoader::Hooks loaderHooks;
    loaderHooks.showCachedAlert = [this] { m_alertCard->loadCached(); };
    loaderHooks.received = [this](const api::APIResponse &response) { m_payment->evaluate(response); };
    loaderHooks.applyAlert = [this](const api::APIResponse &response, bool accepted) {
        m_alertCard->apply(response, accepted);
    };
    loaderHooks.checkKey = [this](api::APIResponse response) {
        return m_serverChanges->checkAndUpdateVPNKey(std::move(response));
    };
    // Runs the follow-up of a load in a fixed order: the payment outcome first, then the migration
    // promo, then the migration prompt. The promo is told whether an offer is on, with the same
    // missing-means-off reading as the payment hook.
    loaderHooks.loaded = [this](const api::APIResponse &response) {
        m_payment->handleOutcome();
        const auto &main = response.main;
        const bool offerOn = main.homeOffer && main.homeOffer->enabled.value_or(false);
        m_migration->maybeOfferPromo(m_loader->accepted(), m_loader->buttonType(), offerOn);
        m_migration->maybeShow(main.migration, m_loader->accepted());
    };
    m_loader = std::make_unique<MainConfigLoader>(s, std::move(loaderHooks));

    // The fetcher has no dialogs of its own. For a VPN permission or an extension approval it
    // hands the switch a function with which to carry on afterwards. The switch does not exist yet
    // at this point, which is fine since the hooks look it up later.
    m_keys = std::make_unique<KeyFetcher>(
        s, *m_serverManager,
        KeyFetcher::Hooks{[this](std::function<void()> retry) { m_switch->showVPNPermissionDialog(std::move(retry)); },
                          [this](std::function<void()> resume) { m_switch->askExtensionApproval(std::move(resume)); },
                          [this] { m_switch->handleSwitchAction(); }});
    // Takes five parts by reference, so it has to come after all of them.
    m_switch =
        std::make_unique<HomeSwitch>(s, *m_serverManager, *m_loader, *m_keys, *m_chip, *m_payment,
                                     HomeSwitch::Hooks{[this] { changeServer(); }, [this] { emit switchToSupport(); }});
    ServerChangeFlow::Hooks changeHooks;
    changeHooks.switchState = [this] { return m_loader->switchState(); };
    changeHooks.accepted = [this] { return m_loader->accepted(); };
    changeHooks.switchEnabled = [this] { return m_switch->isSwitchEnabled(); };
    changeHooks.switchBlocked = [this] { return m_switch->switchBlock() != SwitchBlock::None; };
    changeHooks.connect = [this] { return m_switch->connectIfDisconnected(); };
    changeHooks.disconnect = [this] { return m_switch->disconnectIfActive(); };
    changeHooks.connectionFailure = [this](const QString &text) { m_switch->handleConnectionFailure(text); };
    changeHooks.permissionDenied = [this](std::function<void()> retry) {
        m_switch->showVPNPermissionDialog(std::move(retry));
    };
    // Needs the chip and the key fetcher by reference; the switch and the loader are reached only
    // through the hooks above.
    m_serverChanges = std::make_unique<ServerChangeFlow>(s, *m_chip, *m_keys, std::move(changeHooks));

    StatusCapsule::Inputs capsule;
    capsule.disconnectedText = [this] { return m_switch->statusLineText(); };
    capsule.disconnectedTint = [this] { return m_switch->statusTinted(); };
    // While disconnected, the capsule spins just for the two blocks that mean work in progress.
    // Any other block leaves it still.
    capsule.disconnectedSpinner = [this] {
        const SwitchBlock block = m_switch->switchBlock();
        return block == SwitchBlock::GettingKey || block == SwitchBlock::Loading;
    };
    // The chip shows its own progress during a server change, so the capsule is told to hold its
    // spinner back for that time.
    capsule.suppressSpinner = [this] { return m_chip->busy(); };
    capsule.onTapDisconnected = [this] { m_switch->handleSwitchAction(); };
    m_capsule = std::make_unique<StatusCapsule>(s, std::move(capsule));
}

void HomeController::launch(std::function<QCoro::Task<>()> fn)
{
    // The function is handed over whole rather than called here: a coroutine lambda keeps its
    // captures in the closure, not in the coroutine frame, so the closure has to live as long as
    // the task uses them.
    platform::startTask(this, std::move(fn));
}

void HomeController::reload(const QString &reason)
{
    // `reason` is captured by value, since the caller's string may be gone by the time the task
    // resumes.
    launch([this, reason]() -> QCoro::Task<> { co_await m_loader->loadMainAPI(reason); });
}

QString HomeController::placeholderConfig(const QString &privateKey, const QString &presharedKey,
                                          const QString &peerKey, const QString &endpoint)
{
    return KeyFetcher::placeholderConfig(privateKey, presharedKey, peerKey, endpoint);
}

// --- Loading and the main card --------------------------------------------------------------------

void HomeController::retry()
{
    launch([this]() -> QCoro::Task<> { co_await m_loader->retry(); });
}

QString HomeController::hintText() const
{
    // The order decides the text: the service's own words while it has not accepted the user, then
    // the first-time hint without a VPN profile, and only then the connected or disconnected
    // wording. A tunnel that is still connecting gets the last text, as only Connected is singled
    // out.
    if (!m_loader->accepted()) return m_loader->subscriptionText();
    const HomeTunnel &tunnel = m_services.tunnel();
    if (!tunnel.isConfigured()) return tr("Нажмите на переключатель выше для подключения к VPN.");
    if (tunnel.connectionState() == ConnectionState::Connected)
        return tr("Вы подключены! Наслаждайтесь безопасным интернетом.");
    return tr("Нажмите на переключатель, чтобы активировать VPN и защитить своё соединение.");
}

bool HomeController::showsCustomButton() const
{
    // After a failed load the button serves as the retry, so it shows even if the service hid it
    // or sent no label.
    if (m_loader->hasAPIError()) return true;
    return !m_loader->customButtonHidden() && !m_loader->buttonText().isEmpty();
}

void HomeController::handleCustomButtonTap()
{
    // Taps during a trip to the payment are dropped, so a double tap can't open the store twice.
    // The error check comes next because the button type may be left from an earlier load, while
    // the label already offers a retry.
    if (m_payment->isNavigating()) return;
    if (m_loader->hasAPIError()) {
        retry();
        return;
    }
    customButtonTapped();
}

void HomeController::customButtonTapped()
{
    // The service picks the action by type; a type not listed here does nothing.
    const QString type = m_loader->buttonType();
    const QString link = m_loader->buttonLink();
    if (type == QLatin1String("exp")) {
        m_payment->openStore(QStringLiteral("open_buy"));
    } else if (type == QLatin1String("ccept")) {
        // `push` is optional in the environment, so without it the tap has no effect.
        if (HomePush *push = m_services.env().push) push->openNotificationSettings();
    } else if (type == QLatin1String("redirect")) {
        if (link.isEmpty()) return;
        const QUrl url(link, QUrl::StrictMode);
        // Strict parsing alone isn't enough: a bare host name parses as a valid relative URL with
        // an empty scheme, so the scheme is checked too. The event is tracked only for a link that
        // passes and is about to be opened.
        if (!url.isValid() || url.scheme().isEmpty()) return;
        m_services.track({{QStringLiteral("target"), QStringLiteral("button_redirect")}});
        m_services.openLink(link);
    }
}

void HomeController::offerTapped()
{
    m_services.track({});
    // Goes through handleCustomButtonTap() rather than customButtonTapped(), so the payment and
    // error checks apply to the offer card as well.
    handleCustomButtonTap();
}

// --- Switch ----------------------------------------------------------------------------------------

QString HomeController::trafficReceived() const
{
    const HomeTunnel &tunnel = m_services.tunnel();
    return tunnel.connectionState() == ConnectionState::Connected ? formatBytes(tunnel.bytesReceived())
                                                                  : QStringLiteral("0 B");
}

QString HomeController::trafficSent() const
{
    const HomeTunnel &tunnel = m_services.tunnel();
    return tunnel.connectionState() == ConnectionState::Connected ? formatBytes(tunnel.bytesSent())
                                                                  : QStringLiteral("0 B");
}

// --- Server change -----------------------------------------------------------------------------------

void HomeController::changeServer()
{
    launch([this]() -> QCoro::Task<> { co_await m_serverChanges->changeServerAction(); });
}

// --- Status capsule and health -----------------------------------------------------------------------

void HomeController::handleClockChange()
{
    reload(QStringLiteral("Clock changed"));
}

// --- Alert card and migration -------------------------------------------------------------------------

void HomeController::alertTapped()
{
    launch([this]() -> QCoro::Task<> { co_await m_alertCard->handleAction(); });
}

// --- Payment and sheets -------------------------------------------------------------------------------

void HomeController::setSheet(const QString &sheet)
{
    // An unchanged value emits nothing, which keeps a two-way QML binding from echoing.
    if (m_sheet == sheet) return;
    m_sheet = sheet;
    // The page address belongs to the web sheet alone: going from "web" to "logs" or to "" drops
    // it, so a closed page is not kept for later.
    if (sheet != QLatin1String("web")) m_webSheetUrl.reset();
    emit stateChanged();
}

void HomeController::openWebSheet(const QUrl &url, bool fullscreen)
{
    // Sets the fields directly instead of calling setSheet(). With "web" already showing,
    // setSheet() would return early and the new address would never be announced. All three fields
    // are set before the one signal, so bindings see them together.
    m_webSheetUrl = url;
    m_webSheetFullscreen = fullscreen;
    m_sheet = QStringLiteral("web");
    emit stateChanged();
}

void HomeController::advancedModeSupportTapped()
{
    // Clears the sheet only if "advanced" is still the one showing; the support tab is asked for
    // either way.
    sheetClosed(QStringLiteral("advanced"));
    emit switchToSupport();
}

// --- Events ---------------------------------------------------------------------------------------------

void HomeController::observeNotifications()
{
    platform::NotificationHub &h = m_services.hub();
    h.observe(vpnDisconnectedViaDynamicIsland, this, [this](const QVariantMap &) {
        ui::OverlayToast t;
        // A fresh id for each toast keeps one disconnect from being taken for an earlier one.
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.text = QStringLiteral("VPN отключен");
        t.style = ui::OverlayToastStyle::Info;
        t.icon = QStringLiteral("power.circle.fill");
        t.iconColor = QColor(Qt::red);
        t.haptic = true;
        t.duration = 2.0;
        m_services.overlays().show(std::move(t));
    });
    // Losing the network only sets a flag, while its return starts a task, because
    // networkRestored() has to be awaited.
    h.observe(QStringLiteral("NetworkLost"), this, [this](const QVariantMap &) { m_loader->setNetOnline(false); });
    h.observe(QStringLiteral("NetworkRestored"), this, [this](const QVariantMap &) {
        launch([this]() -> QCoro::Task<> { co_await m_loader->networkRestored(); });
    });
    h.observe(QStringLiteral("SmartStatusReloadMain"), this,
              [this](const QVariantMap &) { reload(QStringLiteral("smart_status sub_verify")); });
    h.observe(QStringLiteral("SmartStatusOpenSubscription"), this,
              [this](const QVariantMap &) { m_payment->openStore(QStringLiteral("sub_verify")); });
    h.observe(QStringLiteral("SmartStatusToggleOn"), this, [this](const QVariantMap &) { performSwitchTap(); });
    h.observe(QStringLiteral("SmartStatusChangeServer"), this, [this](const QVariantMap &) { changeServer(); });
    h.observe(QStringLiteral("RefreshMainAPI"), this, [this](const QVariantMap &info) {
        const QVariant allow = info.value(QStringLiteral("allowPolling"));
        // Only a real bool is obeyed. A missing key gives an invalid variant and counts as true,
        // and so does the string "false", since its type is not Bool.
        const bool allowPolling = allow.typeId() == QMetaType::Bool ? allow.toBool() : true;
        launch([this, allowPolling]() -> QCoro::Task<> {
            // The controller can be destroyed while the load is awaited. The guarded pointer lives
            // in the coroutine's frame and turns null then, so it must be tested before any member
            // is touched.
            QPointer<HomeController> self(this);
            co_await m_loader->loadMainAPI(QStringLiteral("RefreshMainAPI notification"));
            if (self && allowPolling) m_payment->startPollingIfNeeded();
        });
    });
    h.observe(QStringLiteral("StoreCoverDismissed"), this, [this](const QVariantMap &) { m_payment->endTrip(); });
    h.observe(tabBarScrollToTop, this, [this](const QVariantMap &info) {
        // The notification names the tab that was picked; other tabs' names and values that aren't
        // strings are ignored.
        const QVariant object = info.value(QStringLiteral("object"));
        if (object.typeId() == QMetaType::QString && object.toString() == QLatin1String("home"))
            emit scrollToTopRequested();
    });
    h.observe(changeServerRequested, this, [this](const QVariantMap &) {
        // The notification alone doesn't start a change: the recent-open mark must confirm it at
        // the current clock time. handleAppear() makes the same check when the tab comes on
        // screen.
        if (RecentOpenMark::consumeWithin10s(m_services.clock().now())) changeServer();
    });
    h.observe(QStringLiteral("VPNExtensionCrashed"), this, [this](const QVariantMap &) {
        // A chip still announcing a successful change would contradict the failure shown next, so
        // it returns to idle. A change in progress is left alone, since it isn't in the succeeded
        // state.
        if (m_chip->succeeded()) m_chip->setState(ServerChangeUI::idle());
        m_switch->handleConnectionFailure(QStringLiteral("VPN подключение прервано. Попробуйте включить VPN снова."));
    });
    h.observe(QStringLiteral("VPNConnectionFailed"), this, [this](const QVariantMap &info) {
        const QVariant object = info.value(QStringLiteral("object"));
        // The failure text travels as the notification's object. Without a string there is nothing
        // to show, and the server-change flow isn't told either.
        if (object.typeId() != QMetaType::QString) return;
        m_serverChanges->noteConnectFailed();
        m_switch->handleConnectionFailure(object.toString());
    });
}

void HomeController::handleAppear()
{
    if (RecentOpenMark::consumeWithin10s(m_services.clock().now())) changeServer();
    // Being back on this tab means the trip to the payment is over, however the user returned.
    m_payment->endTrip();
    m_services.track({{QStringLiteral("screen"), QStringLiteral("home")}});
    // Two things may be missing: the function itself and its answer. In both cases the loader
    // keeps its present online flag rather than guessing.
    if (const auto &satisfied = m_services.env().lastNetworkSatisfied) {
        if (const auto online = satisfied()) m_loader->setNetOnline(*online);
    }
    emit stateChanged();
    m_switch->scheduleCoachPulse();
    // The first appearance starts the first launch and stops there, so it isn't followed by a
    // second load.
    if (!m_loader->firstLaunchStarted()) {
        launch([this]() -> QCoro::Task<> { co_await m_loader->firstLaunch(); });
        return;
    }
    // If the tab comes back while the first launch is still running, hasLoadedOnce() is false and
    // nothing starts. From the first completed load on, each return lets the loader decide whether
    // a new one is due.
    if (m_loader->hasLoadedOnce()) launch([this]() -> QCoro::Task<> { co_await m_loader->callLoadApiIfNeeded(); });
}

void HomeController::handleDisappear()
{
    m_switch->cancelConnectionTimer();
    m_alertCard->stopTimer();
}

void HomeController::handleActivation()
{
    m_keys->handleActivation();
    m_switch->handleActivation();
}

void HomeController::handleBackground()
{
    // Remembered so that handleForeground() can tell a true return from the background from a call
    // without one. Polling stops here and is taken up again after the reload there.
    m_didEnterBackground = true;
    m_payment->stopPolling();
}

void HomeController::handleForeground()
{
    // Without an earlier handleBackground() this does nothing. The flag is cleared before the task
    // starts, so a second call during the reload doesn't begin another.
    if (!m_didEnterBackground) return;
    m_didEnterBackground = false;
    m_alertCard->resumeTimer();
    launch([this]() -> QCoro::Task<> {
        QPointer<HomeController> self(this);
        co_await m_loader->loadMainAPI(QStringLiteral(".onChange (разворачивание)"));
        // Polling waits for the fresh configuration, and the pointer is checked first because the
        // controller may have gone during the load.
        if (self) m_payment->startPollingIfNeeded();
    });
}

// --- Installation -----------------------------------------------------------------------------------------

namespace {

// Not an owner. The pointer becomes null by itself when the controller is destroyed, so create()
// never hands out a dangling one.
QPointer<HomeController> g_installedController;

} // namespace

void HomeController::install(HomeController *controller)
{
    // Has to run before QML first uses the singleton: the engine keeps the instance create() gave
    // it, and a later install doesn't replace that one.
    g_installedController = controller;
}

HomeController *HomeController::create(QQmlEngine *, QJSEngine *)
{
    HomeController *controller = g_installedController.data();
    if (!controller) {
        // Shown without the application's services: an inert screen that stays in its loading look.
        static InertHomeApi inertApi;
        static auto *inertTunnel = new InertHomeTunnel(QCoreApplication::instance());
        HomeEnvironment env;
        env.api = &inertApi;
        env.tunnel = inertTunnel;
        controller = new HomeController(std::move(env), QCoreApplication::instance());
        // Stored like an installed controller, so later calls, including those from another
        // engine, return the same object.
        g_installedController = controller;
    }
    // By default the engine would own a singleton it got from create() and delete it on shutdown.
    // This controller belongs to C++, so that is turned off for the installed and the inert one
    // alike.
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

} // namespace home
