/*
 * Drives the tab where the user picks a routing mode and the sites that go through the tunnel. It
 * holds little state of its own: mode and selection live in ModesStore and ServiceCatalogStore,
 * whose changes are passed on as one stateChanged() signal. User actions go through
 * guardAllowsSwitch() before switchMode() starts the asynchronous change, and Full mode takes a
 * confirmation dialog on the way. Services outside the two stores come from the Environment when
 * it supplies them, else from the shared instances.
 */
#include "routing/modescontroller.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "home/homesignals.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "routing/routingicons.h"
#include "api/client/domaininputnormalizer.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"

#include <QQmlEngine>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace routing {

namespace {

// A server text when it is present and not empty, else the built-in one.
QString serverTextOr(const std::optional<QString> &server, const QString &fallback)
{
    return server && !server->isEmpty() ? *server : fallback;
}

} // namespace

// `environment` has been moved from by the time the stores are read, so they come from m_env,
// which must therefore be declared before them. Both stores must be non-null: they are used
// without a check.
ModesController::ModesController(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_modes(m_env.modes), m_catalog(m_env.catalog)
{
    connect(m_modes, &ModesStore::currentModeChanged, this, &ModesController::stateChanged);
    connect(m_modes, &ModesStore::rulesChanged, this, &ModesController::stateChanged);
    for (auto signal : {&ServiceCatalogStore::selectionStateChanged, &ServiceCatalogStore::customDomainsChanged,
                        &ServiceCatalogStore::catalogChanged})
        connect(m_catalog, signal, this, &ModesController::stateChanged);
    connect(m_catalog, &ServiceCatalogStore::didAutoSmartChanged, this, [this] {
        // The flag is cleared before the toast is shown. Should clearing it raise this signal
        // again, the test ends that second call, and the toast appears once.
        if (!m_catalog->didAutoSmart()) return;
        m_catalog->setDidAutoSmart(false);
        showAutoSmartNotice();
    });
    notifications().observe(home::tabBarScrollToTop, this, [this](const QVariantMap &userInfo) {
        const QVariant object = userInfo.value(QStringLiteral("object"));
        // The notification is shared by the tabs; only one that carries the string "mode" is meant
        // for this one.
        if (object.typeId() == QMetaType::QString && object.toString() == QLatin1String("mode"))
            emit scrollToTopRequested();
    });
}

namespace {
ModesController *g_sharedModes = nullptr;
}

// Takes no ownership. Passing null makes the next shared() build a controller of its own.
void ModesController::setShared(ModesController *controller)
{
    g_sharedModes = controller;
}

ModesController *ModesController::create(QQmlEngine *, QJSEngine *)
{
    ModesController *controller = &shared();
    // QML would otherwise be free to delete an object that C++ code goes on using through
    // shared().
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

// Builds the controller at first use unless setShared() has supplied one. The connections to the
// VPN manager and the network service are made here and not in the constructor, so a controller
// built with its own Environment has to be told of connection changes by its creator.
ModesController &ModesController::shared()
{
    if (g_sharedModes) return *g_sharedModes;
    g_sharedModes = [] {
        Environment env;
        env.modes = &ModesStore::shared();
        env.catalog = &ServiceCatalogStore::shared();
        env.connectionState = [] { return tunnel::VPNManager::shared().connectionState(); };
        auto *made = new ModesController(env);
        QObject::connect(&tunnel::VPNManager::shared(), &tunnel::VPNManager::connectionStateChanged, made,
                         &ModesController::connectionStateChanged);
        QObject::connect(&api::NetworkService::shared(), &api::NetworkService::currentResponseChanged, made,
                         &ModesController::stateChanged);
        return made;
    }();
    return *g_sharedModes;
}

// The Environment's source wins, even when it returns nothing; without one, the block comes from
// the latest server response, if there is any.
std::optional<api::RoutingConfig> ModesController::routingBlock() const
{
    if (m_env.routingBlock) return m_env.routingBlock();
    const auto &response = api::NetworkService::shared().currentResponse();
    if (!response) return std::nullopt;
    return response->routing;
}

ConnectionState ModesController::connection() const
{
    // Without a source the VPN counts as off.
    return m_env.connectionState ? m_env.connectionState() : ConnectionState::Disconnected;
}

ui::OverlayCenter &ModesController::overlays() const
{
    return m_env.overlays ? *m_env.overlays : ui::OverlayCenter::shared();
}

AnalyticsManager &ModesController::analytics() const
{
    return m_env.analytics ? *m_env.analytics : AnalyticsManager::shared();
}

platform::NotificationHub &ModesController::notifications() const
{
    return m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared();
}

// ---- what the tab shows --------------------------------------------------------------------------

bool ModesController::routingEnabled() const
{
    const auto block = routingBlock();
    // Routing is on unless the server says otherwise: no block, or a block without the field,
    // means enabled.
    return !block || block->enabled.value_or(true);
}

QString ModesController::caption() const
{
    return modeLocked() ? tr("Режим настроен провайдером") : tr("Как работает VPN");
}

bool ModesController::sitesAllowed() const
{
    return m_modes->allowedModes().contains(VPNRoutingMode::Sites);
}

bool ModesController::servicesActive() const
{
    return m_modes->currentMode() == VPNRoutingMode::Sites;
}

// At most one notice shows. An empty selection comes before a VPN that is off, and while
// connecting neither the VPN notice nor any other is due if something is selected.
ModesController::Notice ModesController::sitesNotice() const
{
    if (!servicesActive()) return NoNotice;
    if (!m_catalog->hasActiveSelection()) return HintNotice;
    if (connection() == ConnectionState::Disconnected) return VpnOffNotice;
    return NoNotice;
}

// `>=` and not `==`, so a list already over the limit shows the note too.
bool ModesController::limitNoteVisible() const
{
    return m_catalog->customDomains().size() >= ServiceCatalogStore::kMaxCustomDomains;
}

// Takes a plain int, so a number outside the enum can arrive; it passes through the switch and
// gives an empty title.
QString ModesController::modeTitle(int mode)
{
    switch (VPNRoutingMode(mode)) {
    case VPNRoutingMode::Smart:
        return tr("Умный режим");
    case VPNRoutingMode::Full:
        return tr("Обычный VPN");
    case VPNRoutingMode::Sites:
        return tr("По сайтам");
    }
    return {};
}

QString ModesController::modeDescription(int mode)
{
    switch (VPNRoutingMode(mode)) {
    case VPNRoutingMode::Smart:
        return tr("Российские сайты — напрямую и быстро, зарубежные — через VPN.");
    case VPNRoutingMode::Full:
        return tr("Весь интернет идёт через VPN. Максимально просто и надёжно.");
    case VPNRoutingMode::Sites:
        return tr("Через VPN пойдут только выбранные сайты. Всё остальное — напрямую.");
    }
    return {};
}

QString ModesController::limitNoteText()
{
    return tr("Можно добавить максимум %1 сайтов").arg(ServiceCatalogStore::kMaxCustomDomains);
}

// ---- the tab's life ------------------------------------------------------------------------------

void ModesController::handleAppear()
{
    // Both stores are reconciled before the pending notice is shown, so the toast appears over
    // settled state.
    m_modes->reconcileMode();
    m_catalog->reconcileGroupSelection();
    analytics().track({{QStringLiteral("screen"), QStringLiteral("mode")}});
    analytics().track({});
    showPendingSmartNotice();
}

void ModesController::handleDisappear()
{
    // Sent whether or not the field had focus, so listeners are not left believing the keyboard is
    // in use after the tab has gone.
    notifications().post(kKeyboardFocus, {{QStringLiteral("focused"), false}});
    m_catalog->autoSwitchToSmartIfEmpty(false);
}

void ModesController::connectionStateChanged()
{
    emit stateChanged();
    const ConnectionState state = connection();
    // Both states are tested, so the catalog is asked to check for an empty selection when
    // connecting begins and again once connected; other states only refresh the view.
    if (state == ConnectionState::Connecting || state == ConnectionState::Connected)
        m_catalog->autoSwitchToSmartIfEmpty(false);
}

void ModesController::showPendingSmartNotice()
{
    if (!m_catalog->pendingSmartNotice()) return;
    // Cleared first, so the notice is given once and not at each visit to the tab.
    m_catalog->setPendingSmartNotice(false);
    showAutoSmartNotice();
}

void ModesController::showAutoSmartNotice()
{
    ui::OverlayToast toast = ui::OverlayToast::success(tr("Включили «Умный» режим — все сайты были выключены"), false);
    // The live signal and the pending notice share this fixed id, so the toast has one identity
    // whichever way it came.
    toast.id = kAutoSmartToastId;
    toast.duration = 3.0;
    overlays().show(toast);
}

// ---- choosing a mode -----------------------------------------------------------------------------

bool ModesController::guardAllowsSwitch(VPNRoutingMode mode) const
{
    // A forced mode or an active kill switch blocks every change. Asking for the current mode is
    // refused too, so tapping it again starts no task and tracks nothing.
    return !m_modes->forcedMode() && !m_modes->killSwitchActive() && m_modes->currentMode() != mode;
}

void ModesController::selectMode(int raw)
{
    const auto mode = tunnel::vpnRoutingModeFromRaw(raw);
    if (!mode || !guardAllowsSwitch(*mode)) return;
    analytics().track({{QStringLiteral("mode"), modeTitle(raw)}});
    // Full does not switch here: the dialog's confirm button leads on to confirmFullMode().
    if (*mode == VPNRoutingMode::Full) {
        analytics().track({});
        presentFullModeConfirmation();
        return;
    }
    switchMode(*mode);
}

// Each of the four texts falls back separately, so a server that sends only a title still gets the
// built-in message and buttons. An empty string counts as not sent.
void ModesController::presentFullModeConfirmation()
{
    const auto block = routingBlock();
    const auto field = [&block](std::optional<QString> api::RoutingConfig::*member) {
        return block ? (*block).*member : std::optional<QString>();
    };
    ui::OverlayDialog dialog;
    dialog.id = kFullModeDialogId;
    dialog.title = serverTextOr(field(&api::RoutingConfig::fullModeAlertTitle), tr("Включить Обычный режим?"));
    dialog.message = serverTextOr(
        field(&api::RoutingConfig::fullModeAlertMessage),
        tr("Весь трафик пойдёт через VPN — просто и надёжно. Российские сайты (банки, Госуслуги, Ozon) при этом "
           "могут не открываться — для них удобнее Умный режим."));
    // The dialog's callbacks are kept by the overlay and may outlive this controller, so they hold
    // a guarded pointer instead of `this`.
    QPointer<ModesController> self(this);
    dialog.buttons << ui::OverlayDialogButton(
        serverTextOr(field(&api::RoutingConfig::fullModeAlertConfirm), tr("Всё равно переключить")),
        ui::OverlayDialogRole::Destructive, [self] {
            if (self) self->confirmFullMode();
        });
    dialog.buttons << ui::OverlayDialogButton(
        serverTextOr(field(&api::RoutingConfig::fullModeAlertCancel), tr("Не переключать")),
        ui::OverlayDialogRole::Cancel, [self] {
            if (self) self->analytics().track({});
        });
    dialog.dismissOnTapOutside = true;
    overlays().present(dialog);
}

void ModesController::confirmFullMode()
{
    analytics().track({});
    // The guard is asked again because the dialog may have stood open for a while: a mode forced
    // or a kill switch turned on meanwhile must still win.
    switchModeIfAllowed(VPNRoutingMode::Full);
}

void ModesController::switchModeIfAllowed(VPNRoutingMode mode)
{
    if (guardAllowsSwitch(mode)) switchMode(mode);
}

// Does not check the guard itself; callers must have done so.
void ModesController::switchMode(VPNRoutingMode to)
{
    // Tracked before the task starts, while currentMode() is still the mode being left.
    analytics().trackModeChange(modeWord(m_modes->currentMode()), modeWord(to));
    platform::startTask(this, [this, to]() -> QCoro::Task<> { co_await applyMode(to); });
}

QCoro::Task<> ModesController::applyMode(VPNRoutingMode mode)
{
    QPointer<ModesController> guard(this);
    // Copied into the coroutine before its first wait: after it, this controller may be gone and
    // m_catalog must not be read, and the store itself may be gone as well.
    QPointer<ServiceCatalogStore> catalog = m_catalog;
    if (mode != VPNRoutingMode::Sites) {
        co_await m_modes->setMode(mode, true);
        co_return;
    }
    // The lists are written before the tunnel hears of Sites.
    co_await m_modes->setMode(VPNRoutingMode::Sites, false);
    if (catalog) co_await catalog->applyNow();
}

// A refusal is silent, so callers cannot take Sites as active after this returns. Even when
// allowed, the change runs in a task and may finish later.
void ModesController::activateSites()
{
    if (!guardAllowsSwitch(VPNRoutingMode::Sites)) return;
    switchMode(VPNRoutingMode::Sites);
}

void ModesController::openHome()
{
    notifications().post(home::switchToHome);
}

// ---- the cards -----------------------------------------------------------------------------------

void ModesController::handleFieldFocusChange(bool focused)
{
    notifications().post(kKeyboardFocus, {{QStringLiteral("focused"), focused}});
    // The scroll is asked for 50 ms after focus comes, never on its loss. With `this` as context
    // the timer does nothing once the controller is destroyed.
    if (focused) QTimer::singleShot(50, this, &ModesController::scrollToCustomDomainsRequested);
}

void ModesController::useField()
{
    if (!servicesActive()) activateSites();
}

void ModesController::toggleService(const QString &key, bool isOn)
{
    if (!servicesActive()) activateSites();
    // Stored even when the switch to Sites was refused: the choice is kept for when that mode
    // becomes active.
    m_catalog->setService(key, isOn);
}

// Within Sites a tap flips the service. `selected` is read before activateSites(), so the decision
// rests on the selection as it stood at the tap.
void ModesController::tapServiceRow(const QString &key)
{
    const bool selected = m_catalog->selectedServices().contains(key);
    if (servicesActive()) {
        m_catalog->setService(key, !selected);
        return;
    }
    activateSites();
    // Outside Sites a tap never switches a service off.
    if (!selected) m_catalog->setService(key, true);
}

// Blank input and a full list are ignored before the mode is touched. Other input asks for Sites
// first, and the catalog then decides whether the text is accepted or rejected.
int ModesController::submitCustomDomain(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty()) return SubmitIgnored;
    if (m_catalog->customDomains().size() >= ServiceCatalogStore::kMaxCustomDomains) return SubmitIgnored;
    if (!servicesActive()) activateSites();
    return m_catalog->addCustomDomain(text) ? SubmitAccepted : SubmitRejected;
}

QString ModesController::limitDomainInput(const QString &text)
{
    // Counts what a reader sees as characters, not UTF-16 units: an emoji made of several units
    // counts once and is never cut in half. The result can thus be longer in size() than
    // kDomainInputLimit.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == kDomainInputLimit) return text.left(graphemes.position());
    }
    return text;
}

} // namespace routing

namespace routing {

QString ModesController::assetSource(const QString &name, const QColor &tint)
{
    // name() gives "#ff0000" for red; the '#' is dropped, as it would start a URL's fragment, and
    // the source ends in "/ff0000". HexRgb leaves out the alpha, so tints that differ only in
    // opacity share one source.
    return QStringLiteral("image://routingicon/") + name + QLatin1Char('/') + tint.name(QColor::HexRgb).mid(1);
}

QString ModesController::serviceIconSource(const QString &key, const QColor &tint)
{
    return assetSource(serviceAssetName(key), tint);
}

QString ModesController::remoteIconSource(const QString &iconURL)
{
    const QUrl url = remoteIconURL(iconURL);
    // An empty source, not a provider address without an id, tells QML that there is no icon to
    // load.
    return url.isEmpty() ? QString() : QStringLiteral("image://remoteicon/") + RemoteIconProvider::idFor(url);
}

QString ModesController::faviconSource(const QString &host)
{
    const QUrl url = faviconURL(host);
    return url.isEmpty() ? QString() : QStringLiteral("image://favicon/") + RemoteIconProvider::idFor(url);
}

QString ModesController::displayHost(const QString &domain)
{
    return api::DomainInputNormalizer::stripToHost(domain);
}

} // namespace routing
