#include "home/homecontroller.h"

#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homedialogs.h"
#include "home/homeoffer.h"
#include "home/homesignals.h"
#include "home/hometext.h"
#include "home/paysnapshot.h"
#include "home/subscriptioncard.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QUuid>

namespace home {

using namespace std::chrono_literals;

namespace {

QString blockReason(SwitchBlock block)
{
    switch (block) {
    case SwitchBlock::ServerChange:
        return QStringLiteral("server_change");
    case SwitchBlock::GettingKey:
        return QStringLiteral("getting_key");
    case SwitchBlock::Loading:
        return QStringLiteral("loading");
    case SwitchBlock::NoInternet:
        return QStringLiteral("no_internet");
    case SwitchBlock::ApiError:
        return QStringLiteral("api_error");
    case SwitchBlock::None:
        break;
    }
    return {};
}

const QString kSwitchBlockId = QStringLiteral("switch_block");

} // namespace

HomeController::HomeController(HomeEnvironment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    Q_ASSERT(m_env.api && m_env.tunnel);
    const auto cached = api().currentResponse();
    m_apiResponse = cached;
    m_apiLoadedSuccessfully = cached.has_value();
    m_switchState = cached ? cached->main.switchState.value_or(QString()) : QString();
    m_cceptBool = cached ? cached->main.isActive.value_or(false) : false;
    if (m_env.lastNetworkSatisfied) m_netOnline = m_env.lastNetworkSatisfied().value_or(true);
    m_subCardCollapsed = defaults().boolValue(QStringLiteral("sub_card_collapsed")).value_or(false);
    applyCardSnapshot();

    SwitchBlock lastBlock = switchBlock();
    connect(this, &HomeController::stateChanged, this, [this, lastBlock]() mutable {
        const SwitchBlock block = switchBlock();
        if (block == lastBlock) return;
        lastBlock = block;
        if (block == SwitchBlock::None) overlays().dismissDialog(kSwitchBlockId);
    });
    connect(&tunnel(), &HomeTunnel::connectionStateChanged, this, &HomeController::stateChanged);
    connect(&tunnel(), &HomeTunnel::configuredChanged, this, &HomeController::stateChanged);
    connect(&tunnel(), &HomeTunnel::trafficChanged, this, &HomeController::trafficChanged);
    if (HomeHealth *e = engine()) {
        connect(e, &HomeHealth::changed, this, &HomeController::stateChanged);
        connect(e, &HomeHealth::refreshVerifiedAtChanged, this, &HomeController::onRefreshVerified);
    }
    observeNotifications();
}

HomeController::~HomeController()
{
    cancelConnectionTimer();
    stopAlertTimer();
    if (m_paymentPoll) m_paymentPoll->cancel();
}

// --- Environment --------------------------------------------------------------------------------

platform::KeyValueStore &HomeController::defaults() const
{
    return m_env.defaults ? *m_env.defaults : platform::KeyValueStore::standard();
}

platform::Clock &HomeController::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}

platform::Scheduler &HomeController::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}

platform::NotificationHub &HomeController::hub() const
{
    return m_env.hub ? *m_env.hub : platform::NotificationHub::shared();
}

ui::OverlayCenter &HomeController::overlays() const
{
    return m_env.overlays ? *m_env.overlays : ui::OverlayCenter::shared();
}

AlertManager &HomeController::alerts() const
{
    return m_env.alerts ? *m_env.alerts : AlertManager::shared();
}

AnalyticsManager &HomeController::analytics() const
{
    return m_env.analytics ? *m_env.analytics : AnalyticsManager::shared();
}

bool HomeController::onboardingEnded() const
{
    return m_env.onboardingEndedThisRun && m_env.onboardingEndedThisRun();
}

void HomeController::track(QMap<QString, QString> parameters, bool firstRunMark)
{
    if (firstRunMark && onboardingEnded()) parameters.insert(QStringLiteral("first_session"), QStringLiteral("true"));
    analytics().track(parameters);
    if (!api().currentResponse() || !api().currentResponse()->main.isActive.value_or(false))
        analytics().flushPendingAppOpened();
}

void HomeController::log(SupportLog::Event event, const QString &message)
{
    if (m_env.log)
        m_env.log(event, message);
    else
        SupportLog::log(event, message);
}

bool HomeController::openLink(const std::optional<QString> &link)
{
    if (!link || link->isEmpty()) return false;
    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    if (m_env.openUrl) return m_env.openUrl(url);
    return ui::LinkOpener::shared().open(url);
}

void HomeController::present(ui::OverlayDialog dialog)
{
    overlays().present(std::move(dialog));
}

void HomeController::toast(const QString &text, ui::OverlayToastStyle style, std::optional<double> duration,
                           bool haptic)
{
    ui::OverlayToast t;
    t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    t.text = text;
    t.style = style;
    t.haptic = haptic;
    t.duration = duration;
    overlays().show(std::move(t));
}

void HomeController::after(platform::Duration delay, std::function<void()> fn)
{
    QPointer<HomeController> self(this);
    scheduler().schedule(delay, [self, fn = std::move(fn)] {
        if (self) fn();
    });
}

void HomeController::launch(std::function<QCoro::Task<>()> fn)
{
    platform::startTask(this, std::move(fn));
}

// --- State --------------------------------------------------------------------------------------

ConnectionState HomeController::connectionState() const
{
    return tunnel().connectionState();
}

bool HomeController::isConfigured() const
{
    return tunnel().isConfigured();
}

QString HomeController::trafficReceived() const
{
    return tunnel().connectionState() == ConnectionState::Connected ? formatBytes(tunnel().bytesReceived())
                                                                    : QStringLiteral("0 B");
}

QString HomeController::trafficSent() const
{
    return tunnel().connectionState() == ConnectionState::Connected ? formatBytes(tunnel().bytesSent())
                                                                    : QStringLiteral("0 B");
}

std::optional<QString> HomeController::statusLineText() const
{
    switch (switchBlock()) {
    case SwitchBlock::ApiError:
        return api().deviceClockWrong() ? tr("Неверные дата и время") : tr("Нет связи с сервером");
    case SwitchBlock::ServerChange:
        return tr("Не подключено");
    case SwitchBlock::GettingKey:
        return tr("Получаем ключ…");
    case SwitchBlock::Loading:
        return tr("Загружаем данные…");
    case SwitchBlock::NoInternet:
        return tr("Нет интернета");
    case SwitchBlock::None:
        break;
    }
    const subcard::Inputs in{m_apiResponse, clientResponse(), store()};
    if (subcard::shouldShowOffer(in, hasAPIError())) return OfferTexts::readyText(subcard::homeOffer(in));
    // Right after the onboarding: how to switch the VPN on, until the user has connected once.
    if (!m_env.homeHint) return std::nullopt;
    const std::optional<bool> subActive = m_apiResponse ? m_apiResponse->main.subActive : std::nullopt;
    return m_env.homeHint(subActive, true);
}

bool HomeController::statusTinted() const
{
    const SwitchBlock block = switchBlock();
    return tunnel().connectionState() == ConnectionState::Disconnected &&
           (block == SwitchBlock::NoInternet || block == SwitchBlock::ApiError);
}

QString HomeController::hintText() const
{
    if (!m_cceptBool) return m_subscriptionText;
    if (!tunnel().isConfigured()) return tr("Нажмите на переключатель выше для подключения к VPN.");
    if (tunnel().connectionState() == ConnectionState::Connected)
        return tr("Вы подключены! Наслаждайтесь безопасным интернетом.");
    return tr("Нажмите на переключатель, чтобы активировать VPN и защитить своё соединение.");
}

bool HomeController::showsCustomButton() const
{
    if (m_hasAPIError) return true;
    return !m_customButtonHidden && !m_buttonText.isEmpty();
}

QString HomeController::customButtonLabel() const
{
    return m_hasAPIError ? tr("Повторить") : m_buttonText;
}

void HomeController::handleCustomButtonTap()
{
    if (m_isNavigatingToPayment) return;
    if (m_hasAPIError) {
        retry();
        return;
    }
    customButtonTapped();
}

namespace {

QPointer<HomeController> g_installed;

// What a home screen shown without the application's services talks to: no configuration, no
// service, no tunnel profile.
class InertApi final : public HomeApi {
public:
    std::optional<api::APIResponse> currentResponse() const override { return std::nullopt; }
    QCoro::Task<api::APIResponse> fetchMainConfig() override { throw api::APIError{QStringLiteral("NO_URL"), {}, {}}; }
    QCoro::Task<api::VPNKeyResponse> getKey() override { throw api::APIError{QStringLiteral("NO_URL"), {}, {}}; }
    QCoro::Task<api::VPNKeyResponse> changeServer() override { throw api::APIError{QStringLiteral("NO_URL"), {}, {}}; }
    bool showsMoveButton() const override { return false; }
    bool deviceClockWrong() const override { return false; }
};

class InertTunnel final : public HomeTunnel {
public:
    using HomeTunnel::HomeTunnel;
    ConnectionState connectionState() const override { return ConnectionState::Disconnected; }
    bool isConfigured() const override { return false; }
    bool isPermissionDenied() const override { return false; }
    bool extensionNeedsApproval() const override { return false; }
    bool selfHealInProgress() const override { return false; }
    void setServerChangeInProgress(bool) override {}
    quint64 bytesReceived() const override { return 0; }
    quint64 bytesSent() const override { return 0; }
    QCoro::Task<> connect(bool) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<bool> installConfiguration(QString) override { co_return false; }
    QCoro::Task<> removeConfiguration(QString) override { co_return; }
    QCoro::Task<bool> checkConfigurationExists() override { co_return false; }
    void setConfigured(bool) override {}
    QCoro::Task<std::optional<QString>> installedConfiguration() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> serverAddress() override { co_return std::nullopt; }
    QCoro::Task<bool> refreshExtensionState() override { co_return false; }
};

} // namespace

void HomeController::install(HomeController *controller)
{
    g_installed = controller;
}

HomeController *HomeController::create(QQmlEngine *, QJSEngine *)
{
    HomeController *controller = g_installed.data();
    if (!controller) {
        // Shown without the application's services: an inert screen that stays in its loading look.
        static InertApi inertApi;
        static auto *inertTunnel = new InertTunnel(QCoreApplication::instance());
        HomeEnvironment env;
        env.api = &inertApi;
        env.tunnel = inertTunnel;
        controller = new HomeController(std::move(env), QCoreApplication::instance());
        g_installed = controller;
    }
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

void HomeController::setServerChangeUI(ServerChangeUI ui)
{
    if (m_serverChangeUI == ui) return;
    m_serverChangeUI = std::move(ui);
    changed();
}

void HomeController::setSwitchVisual(bool on)
{
    m_switchVisualOn = on;
    changed();
}

void HomeController::setDelayCountdown(int value)
{
    if (m_delayCountdown == value) return;
    m_delayCountdown = value;
    changed();
}

void HomeController::setShowAppMigration(bool show)
{
    if (m_showAppMigration == show) return;
    m_showAppMigration = show;
    changed();
}

void HomeController::setShowMigrationPromo(bool show)
{
    if (m_showMigrationPromo == show) return;
    m_showMigrationPromo = show;
    // However the promo's sheet goes away, it is not offered again.
    if (!show) defaults().setBool(QStringLiteral("hasSeenMigrationPromo"), true);
    changed();
}

void HomeController::setSheet(const QString &sheet)
{
    if (m_sheet == sheet) return;
    m_sheet = sheet;
    if (sheet != QLatin1String("web")) m_webSheetUrl.reset();
    changed();
}

void HomeController::sheetClosed(const QString &sheet)
{
    if (m_sheet == sheet) setSheet(QString());
}

void HomeController::advancedModeSupportTapped()
{
    sheetClosed(QStringLiteral("advanced"));
    emit switchToSupport();
}

SwitchBlock HomeController::switchBlock() const
{
    if (m_serverChangeUI.isBusy()) return SwitchBlock::ServerChange;
    if (m_isGettingKey) return SwitchBlock::GettingKey;
    if (tunnel().isConfigured()) return SwitchBlock::None;
    if (m_apiLoadedSuccessfully && !m_isLoadingAPI) return SwitchBlock::None;
    if (!m_netOnline) return SwitchBlock::NoInternet;
    if (m_isLoadingAPI) return SwitchBlock::Loading;
    if (!m_hasAPIError) return SwitchBlock::Loading;
    return m_lastMainErrorOffline ? SwitchBlock::NoInternet : SwitchBlock::ApiError;
}

bool HomeController::isSwitchOn() const
{
    if (tunnel().isConfigured()) {
        const auto state = tunnel().connectionState();
        return state == ConnectionState::Connected || state == ConnectionState::Connecting;
    }
    return m_isGettingKey || m_switchVisualOn;
}

bool HomeController::isSwitchEnabled() const
{
    return !m_serverChangeUI.isBusy() && !m_isGettingKey && !m_cceptBool && m_switchState != QLatin1String("exp");
}

bool HomeController::isServerChangeAutoReconnectEnabled() const
{
    const auto response = api().currentResponse();
    return response && response->main.serverChangeAutoReconnect.value_or(false);
}

// --- Switch -------------------------------------------------------------------------------------

void HomeController::onSwitchToggled(bool on)
{
    const SwitchBlock block = switchBlock();
    if (block != SwitchBlock::None) {
        setSwitchVisual(tunnel().isConfigured() ? m_switchVisualOn : false);
        track({{QStringLiteral("reason"), QStringLiteral("switch_blocked_") + blockReason(block)}}, true);
        showSwitchBlockedFeedback(block);
        return;
    }
    if (!on) {
        if (tunnel().isConfigured())
            launch([this]() -> QCoro::Task<> { co_await disconnectIfActive(); });
        else
            setSwitchVisual(false);
        return;
    }
    handleSwitchAction();
}

void HomeController::showSwitchBlockedFeedback(SwitchBlock block)
{
    const auto reload = [this] {
        launch([this]() -> QCoro::Task<> {
            m_manualRetryPending = true;
            co_await loadMainAPI(QStringLiteral("Retry Button"));
        });
    };
    switch (block) {
    case SwitchBlock::None:
        return;
    case SwitchBlock::ServerChange:
        toast(QStringLiteral("Меняем сервер, подождите…"), ui::OverlayToastStyle::Info);
        return;
    case SwitchBlock::GettingKey:
        toast(QStringLiteral("Получаем ключ, подождите…"), ui::OverlayToastStyle::Info);
        return;
    case SwitchBlock::Loading:
        toast(QStringLiteral("Загружаем данные, секунду…"), ui::OverlayToastStyle::Info);
        return;
    case SwitchBlock::NoInternet:
        present(HomeDialogs::noInternet(kSwitchBlockId, reload));
        return;
    case SwitchBlock::ApiError:
        if (api().deviceClockWrong()) {
            present(HomeDialogs::wrongClock(kSwitchBlockId, reload, [this] {
                overlays().dismissDialog(kSwitchBlockId);
                if (m_env.openDateTimeSettings) m_env.openDateTimeSettings();
            }));
        } else {
            present(HomeDialogs::serverUnreachable(kSwitchBlockId, reload, [this] { emit switchToSupport(); }));
        }
        return;
    }
}

void HomeController::handleSwitchAction()
{
    if (m_isNavigatingToPayment) return;
    const SwitchBlock block = switchBlock();
    if (block != SwitchBlock::None) {
        setSwitchVisual(tunnel().isConfigured() ? m_switchVisualOn : false);
        showSwitchBlockedFeedback(block);
        return;
    }
    const bool configured = tunnel().isConfigured();
    const bool toKeyOrTunnel =
        configured || (m_switchState != QLatin1String("exp") && m_switchState != QLatin1String("redirect"));
    if (!m_cceptBool && toKeyOrTunnel && preConnectBlocked()) return;
    if (m_cceptBool) {
        if (configured) {
            launch([this]() -> QCoro::Task<> { co_await toggleVPN(); });
        } else if (m_env.placeholderConfig.isEmpty()) {
            // Without a placeholder in this deployment the first key comes from the service.
            launch([this]() -> QCoro::Task<> { co_await getVPNKey(); });
        } else {
            openDelayModal([this] { launch([this]() -> QCoro::Task<> { co_await runPlaceholderKeyFlow(); }); });
        }
        return;
    }
    if (configured) {
        launch([this]() -> QCoro::Task<> { co_await toggleVPN(); });
        return;
    }
    if (m_switchState == QLatin1String("exp")) {
        track({{QStringLiteral("reason"), QStringLiteral("paywall")}}, true);
        openStore(QStringLiteral("switch_exp"));
        setSwitchVisual(true);
        after(1000ms, [this] { setSwitchVisual(false); });
        return;
    }
    if (m_switchState == QLatin1String("redirect")) {
        track({{QStringLiteral("reason"),
                m_btnLink.isEmpty() ? QStringLiteral("redirect_url_empty") : QStringLiteral("redirect")}},
              true);
        track({{QStringLiteral("target"), QStringLiteral("switch_redirect")}});
        setSwitchVisual(true);
        after(300ms, [this] { openLink(m_btnLink); });
        after(1000ms, [this] { setSwitchVisual(false); });
        return;
    }
    launch([this]() -> QCoro::Task<> { co_await getVPNKey(); });
}

void HomeController::performSwitchTap()
{
    const SwitchBlock block = switchBlock();
    if (block != SwitchBlock::None)
        showSwitchBlockedFeedback(block);
    else
        handleSwitchAction();
}

QCoro::Task<> HomeController::toggleVPN()
{
    switch (tunnel().connectionState()) {
    case ConnectionState::Disconnected:
        track({}, true);
        if (m_cceptBool) {
            openDelayModal([this] { launch([this]() -> QCoro::Task<> { co_await connectIfDisconnected(); }); });
            co_return;
        }
        co_await connectIfDisconnected();
        co_return;
    case ConnectionState::Connected:
        track({});
        co_await disconnectIfActive();
        co_return;
    case ConnectionState::Connecting:
    case ConnectionState::Disconnecting:
        track({{QStringLiteral("state"), connectionStateName(tunnel().connectionState())}});
        co_return;
    }
}

QCoro::Task<> HomeController::connectIfDisconnected()
{
    if (tunnel().connectionState() != ConnectionState::Disconnected) co_return;
    QPointer<HomeController> self(this);
    co_await tunnel().connect(false);
    if (!self) co_return;
    startConnectionTimer();
    co_await platform::sleepFor(1000ms, {}, scheduler());
    if (!self) co_return;
    if (tunnel().connectionState() == ConnectionState::Disconnected) cancelConnectionTimer();
}

QCoro::Task<> HomeController::disconnectIfActive()
{
    const auto state = tunnel().connectionState();
    if (state != ConnectionState::Connected && state != ConnectionState::Connecting) co_return;
    cancelConnectionTimer();
    co_await tunnel().disconnect();
}

void HomeController::showVPNPermissionDialog(std::function<void()> onRetry)
{
    track({{QStringLiteral("reason"), QStringLiteral("permission_denied")}}, true);
    setSwitchVisual(false);
    present(HomeDialogs::homeVPNPermission(std::move(onRetry), [this] { setSwitchVisual(false); }));
}

void HomeController::openDelayModal(std::function<void()> action)
{
    m_delayCountdown = 15;
    m_delayModalAction = std::move(action);
    m_showConnectionDelayModal = true;
    const quint64 generation = ++m_delayGeneration;
    changed();
    after(1000ms, [this, generation] { tickDelayModal(generation); });
}

// One second of the modal's countdown: it counts down to 0, and the tick after that runs its action
// and closes it (from 15: the 16th tick).
void HomeController::tickDelayModal(quint64 generation)
{
    if (generation != m_delayGeneration || !m_showConnectionDelayModal) return;
    if (m_delayCountdown >= 1) {
        --m_delayCountdown;
        changed();
        after(1000ms, [this, generation] { tickDelayModal(generation); });
        return;
    }
    runDelayModalAction();
    closeDelayModal();
}

void HomeController::runDelayModalAction()
{
    if (m_delayModalAction) m_delayModalAction();
}

void HomeController::closeDelayModal()
{
    ++m_delayGeneration;
    m_showConnectionDelayModal = false;
    m_delayCountdown = 15;
    m_delayModalAction = nullptr;
    changed();
}

// --- Connection timer ---------------------------------------------------------------------------

void HomeController::startConnectionTimer()
{
    cancelConnectionTimer();
    QPointer<HomeController> self(this);
    m_connectionTimer = scheduler().schedule(kConnectionTimeout, [self] {
        if (!self) return;
        self->launch([self]() -> QCoro::Task<> {
            if (self) co_await self->handleConnectionTimeout();
        });
    });
}

void HomeController::cancelConnectionTimer()
{
    if (m_connectionTimer) scheduler().cancel(*m_connectionTimer);
    m_connectionTimer.reset();
}

QCoro::Task<> HomeController::handleConnectionTimeout()
{
    if (tunnel().connectionState() == ConnectionState::Connecting) {
        QPointer<HomeController> self(this);
        co_await tunnel().disconnect();
        if (!self) co_return;
        handleConnectionFailure(QStringLiteral("Не удалось подключиться к VPN. Попробуйте снова или смените сервер."));
        if (!tunnel().isConfigured()) setSwitchVisual(false);
    }
    m_connectionTimer.reset();
}

// --- Events -------------------------------------------------------------------------------------

void HomeController::observeNotifications()
{
    auto &h = hub();
    const auto task = [this](QString reason) {
        launch([this, reason]() -> QCoro::Task<> { co_await loadMainAPI(reason); });
    };
    h.observe(vpnDisconnectedViaDynamicIsland, this, [this](const QVariantMap &) {
        ui::OverlayToast t;
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.text = QStringLiteral("VPN отключен");
        t.style = ui::OverlayToastStyle::Info;
        t.icon = QStringLiteral("power.circle.fill");
        t.iconColor = QColor(Qt::red);
        t.haptic = true;
        t.duration = 2.0;
        overlays().show(std::move(t));
    });
    h.observe(QStringLiteral("NetworkLost"), this, [this](const QVariantMap &) {
        m_netOnline = false;
        changed();
    });
    h.observe(QStringLiteral("NetworkRestored"), this, [this](const QVariantMap &) {
        m_netOnline = true;
        changed();
        launch([this]() -> QCoro::Task<> {
            if (!m_isLoadingAPI && (!m_apiLoadedSuccessfully || m_hasAPIError))
                co_await loadMainAPI(QStringLiteral("network_restored"));
            else
                co_await callLoadApiIfNeeded();
        });
    });
    h.observe(QStringLiteral("SmartStatusReloadMain"), this,
              [task](const QVariantMap &) { task(QStringLiteral("smart_status sub_verify")); });
    h.observe(QStringLiteral("SmartStatusOpenSubscription"), this,
              [this](const QVariantMap &) { openStore(QStringLiteral("sub_verify")); });
    h.observe(QStringLiteral("SmartStatusToggleOn"), this, [this](const QVariantMap &) { performSwitchTap(); });
    h.observe(QStringLiteral("SmartStatusChangeServer"), this, [this](const QVariantMap &) { changeServer(); });
    h.observe(QStringLiteral("RefreshMainAPI"), this, [this](const QVariantMap &info) {
        const QVariant allow = info.value(QStringLiteral("allowPolling"));
        const bool allowPolling = allow.typeId() == QMetaType::Bool ? allow.toBool() : true;
        launch([this, allowPolling]() -> QCoro::Task<> {
            QPointer<HomeController> self(this);
            co_await loadMainAPI(QStringLiteral("RefreshMainAPI notification"));
            if (self && allowPolling) startPaymentPollingIfNeeded();
        });
    });
    h.observe(QStringLiteral("StoreCoverDismissed"), this, [this](const QVariantMap &) {
        m_isNavigatingToPayment = false;
        changed();
    });
    h.observe(tabBarScrollToTop, this, [this](const QVariantMap &info) {
        const QVariant object = info.value(QStringLiteral("object"));
        if (object.typeId() == QMetaType::QString && object.toString() == QLatin1String("home"))
            emit scrollToTopRequested();
    });
    h.observe(changeServerRequested, this, [this](const QVariantMap &) {
        if (RecentOpenMark::consumeWithin10s(clock().now())) changeServer();
    });
    h.observe(QStringLiteral("VPNExtensionCrashed"), this, [this](const QVariantMap &) {
        if (m_serverChangeUI.kind == ServerChangeUI::Kind::Success) setServerChangeUI(ServerChangeUI::idle());
        handleConnectionFailure(QStringLiteral("VPN подключение прервано. Попробуйте включить VPN снова."));
    });
    h.observe(QStringLiteral("VPNConnectionFailed"), this, [this](const QVariantMap &info) {
        const QVariant object = info.value(QStringLiteral("object"));
        if (object.typeId() != QMetaType::QString) return;
        if (m_serverChangeUI.isBusy()) m_connectFailedDuringServerChange = true;
        handleConnectionFailure(object.toString());
    });
}

void HomeController::handleAppear()
{
    if (RecentOpenMark::consumeWithin10s(clock().now())) changeServer();
    m_isNavigatingToPayment = false;
    track({{QStringLiteral("screen"), QStringLiteral("home")}});
    if (m_env.lastNetworkSatisfied) {
        if (const auto satisfied = m_env.lastNetworkSatisfied()) m_netOnline = *satisfied;
    }
    changed();
    scheduleCoachPulse();
    if (!m_firstLaunchStarted) {
        launch([this]() -> QCoro::Task<> { co_await firstLaunch(); });
        return;
    }
    if (m_hasLoadedOnce) launch([this]() -> QCoro::Task<> { co_await callLoadApiIfNeeded(); });
}

void HomeController::handleDisappear()
{
    cancelConnectionTimer();
    stopAlertTimer();
}

void HomeController::handleActivation()
{
    if (m_awaitingNotificationSettings) {
        m_awaitingNotificationSettings = false;
        launch([this]() -> QCoro::Task<> { co_await resumeAfterNotificationSettings(); });
    }
    launch([this]() -> QCoro::Task<> {
        QPointer<HomeController> self(this);
        const bool nowActive = co_await tunnel().refreshExtensionState();
        if (!self || !nowActive) co_return;
        overlays().dismissDialog(QStringLiteral("home_sysext_approval"));
        if (auto resume = std::exchange(m_sysextApprovalResume, nullptr)) resume();
    });
}

void HomeController::handleBackground()
{
    m_didEnterBackground = true;
    if (m_paymentPoll) {
        m_paymentPoll->cancel();
        m_paymentPoll.reset();
    }
}

void HomeController::handleForeground()
{
    if (!m_didEnterBackground) return;
    m_didEnterBackground = false;
    if (m_showAlert && m_alertInfo) startAlertExpirationTimer();
    launch([this]() -> QCoro::Task<> {
        QPointer<HomeController> self(this);
        co_await loadMainAPI(QStringLiteral(".onChange (разворачивание)"));
        if (self) startPaymentPollingIfNeeded();
    });
}

void HomeController::handleConnectionFailure(const QString &text)
{
    if (tunnel().extensionNeedsApproval()) {
        if (tunnel().isConfigured())
            m_sysextApprovalResume = [this] {
                launch([this]() -> QCoro::Task<> { co_await connectIfDisconnected(); });
            };
        else
            m_sysextApprovalResume = [this] { launch([this]() -> QCoro::Task<> { co_await getVPNKey(); }); };
        present(HomeDialogs::homeSysextApproval([this] {
            if (m_env.openExtensionSettings) m_env.openExtensionSettings();
        }));
        return;
    }
    present(HomeDialogs::homeConnectionError(
        text, [this] { handleSwitchAction(); }, [this] { changeServer(); }));
}

void HomeController::openStore(const QString &source)
{
    if (m_isNavigatingToPayment) return;
    analytics().setSubscriptionSource(source);
    const auto offer = m_apiResponse ? m_apiResponse->main.homeOffer : std::nullopt;
    if (offer && offer->enabled.value_or(false)) pay::recordAutoConnectIntent(clock());
    m_isNavigatingToPayment = true;
    changed();
    // The payment screens answer this route; without them the tariff screen opens.
    hub().post(openPaywall, {{QStringLiteral("source"), source}, {openPaywallFrom, QStringLiteral("home")}});
}

void HomeController::navigationEmptied()
{
    m_isNavigatingToPayment = false;
    changed();
}

void HomeController::changeServer()
{
    launch([this]() -> QCoro::Task<> { co_await changeServerAction(); });
}

} // namespace home
