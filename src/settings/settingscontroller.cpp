/*
 * Works out which rows of the settings screen show, what they read and what a tap does, and ties
 * this to the application's services. Getters compute their answers from a table of callables, so
 * after a change of state the code calls bump(), whose single signal makes the screen read every
 * property again. The share, move and profile access flags are the exception: they are copies and
 * stay as they are until a refresh method reads them again. Slow actions, a mode change and a key
 * deletion, run as tasks of the application and check after their waits whether the controller
 * still exists. The sheets share one name, so opening one replaces another.
 */
#include "settings/settingscontroller.h"

#include "api/client/networkservice.h"
#include "api/client/securitymanager.h"
#include "diagnostics/analyticsmanager.h"
#include "home/homesignals.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "routing/modesstore.h"
#include "tunnel/netprofilestorage.h"
#include "tunnel/vpnmanager.h"
#include "tunnel/vpnroutingmode.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"
#include "update/appupdater.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>

namespace settings {

using ui::OverlayCenter;
using ui::OverlayDialog;
using ui::OverlayDialogButton;
using ui::OverlayDialogRole;
using ui::OverlayToast;

namespace {

// Kept in the group store, unlike the two keys below, which are read from the standard store. The
// change listener and smartModeOn() must use the same key, or the switch would miss changes of its
// own stored value.
const QString kRuBypassEnabled = QStringLiteral("ruBypassEnabled");
const QString kSuppressAgitation = QStringLiteral("smartModeSuppressAgitation");
const QString kTelegramURL = QStringLiteral("cachedTelegramURL");

// A missing key gives the caller's fallback, so each call picks its default: the mode switch reads
// as on when nothing is stored, profile access and the suppressed warning as off.
bool storedBool(const platform::KeyValueStore &store, const QString &key, bool fallback)
{
    return store.boolValue(key).value_or(fallback);
}

} // namespace

namespace sitePages {
// The service's site; its pages are configuration of the deployment.
static const char *const kSite = "https://velmora.app";
// The site address has no trailing slash, so each path must begin with one. This page also serves
// as the fallback of openTelegramChannel().
QUrl support()
{
    return QUrl(QString::fromLatin1(kSite) + QStringLiteral("/support"));
}
QUrl privacy()
{
    return QUrl(QString::fromLatin1(kSite) + QStringLiteral("/privacy.html"));
}
QUrl terms()
{
    return QUrl(QString::fromLatin1(kSite) + QStringLiteral("/terms.html"));
}
} // namespace sitePages

// Each callable looks its service up when it is called, not while the table is built, so it
// answers with the service's current state. The small lookup lambdas are captured by copy; nothing
// in the table refers to a local of this function.
SettingsEnvironment SettingsEnvironment::live()
{
    SettingsEnvironment env;
    auto ns = [] { return &api::NetworkService::shared(); };
    env.isActive = [ns] { return ns()->isActive(); };
    env.hasMainConfig = [ns] { return ns()->currentResponse().has_value(); };
    // Absent both before a configuration has arrived and when the configuration leaves the flag
    // out; smartModeRowVisible() treats the two alike.
    env.geoBypassEnabled = [ns]() -> std::optional<bool> {
        const auto &r = ns()->currentResponse();
        return r ? r->main.geoBypassEnabled : std::nullopt;
    };
    // The panel is tested first, so a missing or unavailable service user hides the row only when
    // there is no panel.
    env.showsSubscriptionPanel = [ns] {
        const auto &r = ns()->currentResponse();
        if (!r) return false;
        if (r->subPanel) return true;
        return r->serviceUser && r->serviceUser->available;
    };
    env.isShareAvailable = [ns] { return ns()->isShareAvailable(); };
    env.showsMoveButton = [ns] { return ns()->showsMoveButton(); };
    env.shareURL = [ns] { return ns()->shareURL(); };
    env.showsModeTab = [] { return tunnel::shouldShowModeTab(); };
    env.vendorID = [] { return api::SecurityManager::shared().vendorID().id; };
    env.appVersion = [] { return platform::currentAppVersion(); };
    env.showsCompany = [ns] { return ns()->showsCompany(); };
    auto vpn = [] { return &tunnel::VPNManager::shared(); };
    env.isConfigured = [vpn] { return vpn()->isConfigured(); };
    // Connecting counts too, so that deleting the key during a connection attempt also disconnects
    // first.
    env.isConnectedOrConnecting = [vpn] {
        const auto state = vpn()->connectionState();
        return state == connection::ConnectionState::Connected || state == connection::ConnectionState::Connecting;
    };
    env.disconnect = [vpn] { return vpn()->disconnect(); };
    env.removeConfiguration = [vpn](QString reason) { return vpn()->removeVPNConfiguration(std::move(reason)); };
    // This lambda is a coroutine that uses its capture after a wait, so the function object
    // holding it has to outlive the task. The answer goes into the manager instead of back to the
    // caller.
    env.refreshConfigured = [vpn]() -> QCoro::Task<> {
        const bool exists = co_await vpn()->checkConfigurationExists();
        vpn()->setConfigured(exists);
    };
    env.setSmartMode = [](bool smart) {
        return routing::ModesStore::shared().setMode(
            smart ? tunnel::VPNRoutingMode::Smart : tunnel::VPNRoutingMode::Full, true);
    };
    env.toast = [](OverlayToast toast) { OverlayCenter::shared().show(std::move(toast)); };
    env.present = [](OverlayDialog dialog) { OverlayCenter::shared().present(std::move(dialog)); };
    env.copyText = [](const QString &text) {
        if (auto *clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
    env.openLink = [](const QUrl &url) { return ui::LinkOpener::shared().open(url); };
    // Values are flattened to text; one that QVariant cannot convert to a string becomes an empty
    // string.
    env.track = [](const QVariantMap &parameters) {
        AnalyticsManager::Parameters p;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            p.insert(it.key(), it.value().toString());
        AnalyticsManager::shared().track(p);
    };
    env.trackSettingsAction = [](const QString &key, const QString &value) {
        AnalyticsManager::shared().trackSettingsAction(key, value);
    };
    env.trackSmartModeToggle = [](bool enabled) { AnalyticsManager::shared().trackSmartModeToggle(enabled); };
    // Without an updater (a build or test that makes none) the update row stays away.
    auto updater = []() -> update::AppUpdater * {
        // Asked again on each call, so these callables pick up an updater created later.
        return update::AppUpdater::hasShared() ? &update::AppUpdater::shared() : nullptr;
    };
    env.updateState = [updater] {
        auto *u = updater();
        return u ? u->state() : update::AppUpdateState::idle();
    };
    env.postponedVersion = [updater] {
        auto *u = updater();
        return u ? u->postponedVersion() : std::nullopt;
    };
    env.checkForUpdates = [updater] {
        if (auto *u = updater()) u->checkForUpdates();
    };
    env.startDirectUpdate = [updater] {
        if (auto *u = updater()) u->startMsiUpdate();
    };
    env.installAvailableUpdate = [updater] {
        if (auto *u = updater()) u->installAvailableUpdate();
    };
    env.retryUpdate = [updater] {
        if (auto *u = updater()) u->retryUpdate();
    };
    return env;
}

// Delegates with the live services and a null scheduler, which stands for the shared one wherever
// a timer is needed. The subscriptions below exist only on this path: a controller given its own
// environment has to be told of such changes through updaterChanged() or the refresh methods.
SettingsController::SettingsController(QObject *parent)
    : SettingsController(SettingsEnvironment::live(), nullptr, parent)
{
    auto &ns = api::NetworkService::shared();
    // `last` lives inside the lambda, hence `mutable`, and starts absent. Responses with no
    // profile, then access true, then true again cause one refresh, at the second. The bump below
    // runs for every response, because other rows read the response too.
    connect(&ns, &api::NetworkService::currentResponseChanged, this, [this, last = std::optional<bool>()]() mutable {
        // The server's access flag is stored by the tunnel side; the row follows each change of it.
        const auto &r = api::NetworkService::shared().currentResponse();
        const std::optional<bool> access =
            r && r->netProfile ? std::optional<bool>(r->netProfile->access) : std::nullopt;
        if (access != last) {
            last = access;
            refreshNetProfileAccess();
        }
        bump();
    });
    // Signals are connected only if the updater exists by now, so it must be created before this
    // controller for the row to follow it.
    if (update::AppUpdater::hasShared()) {
        auto &updater = update::AppUpdater::shared();
        connect(&updater, &update::AppUpdater::stateChanged, this, &SettingsController::updaterChanged);
        connect(&updater, &update::AppUpdater::postponedVersionChanged, this, &SettingsController::updaterChanged);
    }
    auto &vpn = tunnel::VPNManager::shared();
    connect(&vpn, &tunnel::VPNManager::isConfiguredChanged, this, &SettingsController::bump);
    platform::NotificationHub::shared().observe(QStringLiteral("RefreshMainAPI"), this,
                                                [this](const QVariantMap &) { refreshFromMainConfig(); });
    platform::NotificationHub::shared().observe(home::tabBarScrollToTop, this, [this](const QVariantMap &info) {
        if (info.value(QStringLiteral("object")).toString() == u"settings") emit scrollToTopRequested();
    });
}

// Both constructors pass through here. The scheduler is borrowed and may be null; a given one must
// outlive not only the controller but also a mode change or key deletion still running, since
// those tasks keep the pointer.
SettingsController::SettingsController(SettingsEnvironment env, platform::Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_scheduler(scheduler)
{
    // A mode change made elsewhere only moves the switch.
    connect(&platform::KeyValueStore::group(), &platform::KeyValueStore::changed, this, [this](const QString &key) {
        // A redraw is enough, because smartModeOn() reads the store itself. While a change is
        // being applied, m_smartModeShown outranks the stored value and the switch stays put.
        if (key == kRuBypassEnabled) bump();
    });
}

SettingsController::~SettingsController()
{
    // The step would do nothing without its controller; cancelling it spares the scheduler a timer
    // that has lost its purpose.
    if (m_pendingShareStep) (m_scheduler ? *m_scheduler : platform::Scheduler::shared()).cancel(*m_pendingShareStep);
}

void SettingsController::bump()
{
    // Raised before the signal, so a binding that reads `revision` gets a new number even when the
    // value it shows is the same, as when a switch has to spring back.
    ++m_revision;
    emit changed();
}

bool SettingsController::isActive() const
{
    return m_env.isActive();
}

// ---- Update row --------------------------------------------------------------------------------

namespace {

// The updater's callables may be empty, and calling an empty std::function would throw. This
// helper and the next two turn a missing one into the idle state, no version and no action.
update::AppUpdateState currentUpdateState(const SettingsEnvironment &env)
{
    return env.updateState ? env.updateState() : update::AppUpdateState::idle();
}

std::optional<QString> currentPostponedVersion(const SettingsEnvironment &env)
{
    return env.postponedVersion ? env.postponedVersion() : std::nullopt;
}

void call(const std::function<void()> &action)
{
    if (action) action();
}

} // namespace

bool SettingsController::updateSectionVisible() const
{
    using Kind = update::AppUpdateState::Kind;
    // Idle shows the row only for a postponed version. The default branch covers the kinds that
    // offer or report something, so a kind added to the enum will show the row unless it is listed
    // here.
    switch (currentUpdateState(m_env).kind) {
    case Kind::Idle:
        return currentPostponedVersion(m_env).has_value();
    case Kind::Checking:
    case Kind::UpToDate:
        return false;
    default:
        return true;
    }
}

QString SettingsController::updateRowValue() const
{
    // Past this check an idle state implies a postponed version, which the dereference below
    // relies on.
    if (!updateSectionVisible()) return {};
    const update::AppUpdateState state = currentUpdateState(m_env);
    // A postponed update reads as the offer it was.
    if (state.kind == update::AppUpdateState::Kind::Idle)
        return update::AppUpdateState::available(*currentPostponedVersion(m_env), {}, {}, {}, false).shortLabel();
    return state.shortLabel();
}

void SettingsController::handleUpdateRowTap()
{
    using Kind = update::AppUpdateState::Kind;
    switch (currentUpdateState(m_env).kind) {
    case Kind::Idle:
        // A postponed offer is just a version while the state is idle, so the tap starts a new
        // check and not an update. Plain idle does nothing, in line with its hidden row.
        if (currentPostponedVersion(m_env)) call(m_env.checkForUpdates);
        break;
    case Kind::Available:
        call(m_env.startDirectUpdate);
        break;
    case Kind::ReadyToInstall:
        call(m_env.installAvailableUpdate);
        break;
    case Kind::Failed:
        call(m_env.retryUpdate);
        break;
    default: // checking, done or under way: nothing to start
        break;
    }
}

bool SettingsController::smartModeRowVisible() const
{
    // No answer counts as available, so the row can show before the first configuration arrives.
    // Only an explicit false, an active state or the mode tab hides it.
    const bool available = m_env.geoBypassEnabled().value_or(true);
    return !isActive() && available && !m_env.showsModeTab();
}

bool SettingsController::smartModeOn() const
{
    // While a change is being applied the requested position wins, otherwise any bump would make
    // the switch jump back to the old stored value.
    if (m_smartModeShown) return *m_smartModeShown;
    return storedBool(platform::KeyValueStore::group(), kRuBypassEnabled, true);
}

bool SettingsController::transferRowVisible() const
{
    // The flag is a copy taken by refreshFromMainConfig(), whereas isActive() is asked each time;
    // a changed flag therefore shows only after a refresh.
    return m_showMoveButton && !isActive();
}

bool SettingsController::subscriptionRowVisible() const
{
    return !isActive() && m_env.showsSubscriptionPanel();
}

QString SettingsController::deviceIDText() const
{
    const QString id = m_env.vendorID();
    // Shortening cuts to eight characters and adds the dots: `0123456789ab` reads `01234567...`.
    // It affects the display alone; copyDeviceID() takes the whole value.
    return m_showFullID ? id : id.left(8) + QStringLiteral("...");
}

bool SettingsController::keyInstalled() const
{
    return m_env.isConfigured();
}

void SettingsController::setShowDeleteKeyConfirm(bool shown)
{
    // The screen can write this property and also reads it on changed(), so writing the value it
    // already has must not raise the signal again.
    if (m_showDeleteKeyConfirm == shown) return;
    m_showDeleteKeyConfirm = shown;
    bump();
}

bool SettingsController::speedTestRowVisible() const
{
    // The exact opposite of telegramRowVisible(), so one of these two rows shows at a time.
    return isActive();
}

bool SettingsController::shareRowVisible() const
{
    // Until the first refresh this flag starts as true, while the transfer row's flag starts as
    // false.
    return m_showShareButton && !isActive();
}

bool SettingsController::telegramRowVisible() const
{
    return !isActive();
}

QString SettingsController::appVersion() const
{
    return m_env.appVersion();
}

QString SettingsController::shareURL() const
{
    return m_env.shareURL();
}

void SettingsController::handleAppear()
{
    m_env.track({});
    m_env.track({{QStringLiteral("screen"), QStringLiteral("settings")}});
    // The copied flags may have gone stale while another tab was showing, so each appearance reads
    // them again.
    refreshFromMainConfig();
}

void SettingsController::refreshFromMainConfig()
{
    // The three copies are replaced before the single bump, so bindings do not see a mix of old
    // and new flags.
    m_showShareButton = m_env.isShareAvailable();
    m_showMoveButton = m_env.showsMoveButton();
    m_netProfileAccess = storedBool(platform::KeyValueStore::standard(), tunnel::netProfileKeys::access, false);
    bump();
}

void SettingsController::refreshNetProfileAccess()
{
    // The value comes from the store, not from the response that led here, so it shows what has
    // been stored by this moment.
    m_netProfileAccess = storedBool(platform::KeyValueStore::standard(), tunnel::netProfileKeys::access, false);
    bump();
}

// ---- Smart mode --------------------------------------------------------------------------------

void SettingsController::smartModeToggled(bool on)
{
    // The cooldown lasts from the start of a change until 1500 ms after it has been applied. A tap
    // in that time is dropped, not queued.
    if (m_smartModeCooldown) {
        bump(); // the switch shows the stored position again
        return;
    }
    const bool suppressed = storedBool(platform::KeyValueStore::standard(), kSuppressAgitation, false);
    // Only switching off asks first, and only until the user has chosen not to be asked. Nothing
    // is tracked or changed before a button is pressed.
    if (!on && !suppressed) {
        presentSmartModeDialog();
        bump(); // the switch springs back on
        return;
    }
    runModeChange(on);
}

void SettingsController::presentSmartModeDialog()
{
    OverlayDialog dialog;
    dialog.id = QStringLiteral("settings_smart_mode_disable");
    dialog.title = tr("Выключить Умный режим?");
    dialog.message = tr("С Умным режимом российские сайты — банки, Госуслуги, маркетплейсы — работают напрямую, "
                        "без VPN.\n\nБез него эти сайты могут блокировать доступ или не открываться.");
    // The dialog is handed to the overlay and may still be open when the controller is destroyed,
    // so its buttons hold a guarded pointer and then do nothing.
    QPointer<SettingsController> self(this);
    dialog.buttons = {
        OverlayDialogButton(tr("Выключить"), OverlayDialogRole::Destructive,
                            [self] {
                                if (self) self->confirmSmartModeOff();
                            }),
        OverlayDialogButton(tr("Больше не показывать"), OverlayDialogRole::Normal,
                            [self] {
                                if (self) self->confirmSmartModeOffForever();
                            }),
        OverlayDialogButton(tr("Оставить"), OverlayDialogRole::Cancel,
                            [self] {
                                if (self) self->keepSmartMode();
                            }),
    };
    m_env.present(std::move(dialog));
}

// The warning's buttons act even while an earlier change settles: the user answered the question.
void SettingsController::confirmSmartModeOff()
{
    runModeChange(false);
}

void SettingsController::confirmSmartModeOffForever()
{
    m_env.track({{QStringLiteral("choice"), QStringLiteral("dont_ask")}});
    // Once this is stored, smartModeToggled(false) skips the dialog and starts the change
    // directly.
    platform::KeyValueStore::standard().setBool(kSuppressAgitation, true);
    runModeChange(false);
}

void SettingsController::keepSmartMode()
{
    // There is no switch to restore: the bump that followed the dialog has already put it back to
    // on.
    m_env.track({{QStringLiteral("choice"), QStringLiteral("keep")}});
}

// Shows the requested position and locks the switch at once, then applies the mode in a task. The
// lock outlasts the change by the settle time; the shown position is dropped as soon as the change
// is applied.
void SettingsController::runModeChange(bool smart)
{
    m_env.trackSmartModeToggle(smart);
    m_smartModeCooldown = true;
    m_smartModeShown = smart;
    // Tells overlapping changes apart, which the dialog's buttons can cause by skipping the
    // cooldown check. If change 1 is still running when change 2 starts, the counter is 2, so
    // change 1 fails both comparisons below and leaves the shown position and the cooldown to
    // change 2.
    const quint64 generation = ++m_modeChangeGeneration;
    bump();
    QPointer<SettingsController> self(this);
    // Resolved now and copied into the task, as is the mode function, so the task needs nothing
    // from the controller after its waits.
    platform::Scheduler *scheduler = m_scheduler ? m_scheduler : &platform::Scheduler::shared();
    // Not tied to the screen: the change completes even when the tab goes away.
    platform::startTask(QCoreApplication::instance(),
                        [self, scheduler, set = m_env.setSmartMode, smart, generation]() -> QCoro::Task<> {
                            co_await set(smart);
                            // A later change owns the switch and its settle time.
                            if (self && self->m_modeChangeGeneration == generation) {
                                // From here the store decides again, so a mode that was not stored
                                // shows as the old position.
                                self->m_smartModeShown.reset();
                                self->bump();
                            }
                            co_await platform::sleepFor(kSmartModeSettle, {}, *scheduler);
                            // Checked a second time because the controller may have gone, or a
                            // newer change begun, during the pause.
                            if (!self || self->m_modeChangeGeneration != generation) co_return;
                            self->m_smartModeCooldown = false;
                            self->bump();
                        });
}

// ---- VPN key -----------------------------------------------------------------------------------

void SettingsController::requestDeleteKey()
{
    // Only opens the question. deleteVPNKey() tests the same two conditions again, since the key
    // may disappear or another deletion may start before the user answers.
    if (!m_env.isConfigured() || m_isDeletingKey) return;
    setShowDeleteKeyConfirm(true);
}

void SettingsController::confirmDeleteKey()
{
    setShowDeleteKeyConfirm(false);
    QPointer<SettingsController> self(this);
    // Run under the application object, not the controller, so a deletion that has begun is
    // carried through when the screen goes away.
    platform::startTask(QCoreApplication::instance(), [self]() -> QCoro::Task<> {
        if (self) co_await self->deleteVPNKey();
    });
}

QCoro::Task<> SettingsController::deleteVPNKey()
{
    if (!m_env.isConfigured() || m_isDeletingKey) co_return;
    // Set before the first wait, so a second call returns at the check above instead of running a
    // parallel deletion.
    m_isDeletingKey = true;
    bump();
    m_env.trackSettingsAction(QStringLiteral("vpn_key"), QStringLiteral("deleted"));
    // Everything after a wait uses copies: the screen may be gone by then.
    QPointer<SettingsController> self(this);
    // The copy lives in the coroutine's frame and so also keeps alive the function objects whose
    // own coroutines are awaited below.
    const SettingsEnvironment env = m_env;
    platform::Scheduler *scheduler = m_scheduler ? m_scheduler : &platform::Scheduler::shared();
    // A running or starting tunnel is taken down first and given 500 ms before its configuration
    // is removed. Otherwise both waits are skipped.
    if (env.isConnectedOrConnecting()) {
        co_await env.disconnect();
        co_await platform::sleepFor(kDisconnectPause, {}, *scheduler);
    }
    const bool removed = co_await env.removeConfiguration(QStringLiteral("settings_delete"));
    // The user learns the outcome even if the controller is gone: tr() is static and the toast
    // goes through the copied environment.
    if (removed)
        env.toast(OverlayToast::success(tr("VPN ключ удалён"), true));
    else
        env.toast(OverlayToast::error(tr("Не удалось удалить VPN ключ. Попробуйте ещё раз."), true));
    // Done after success and failure alike, so that the key row follows a fresh look at the
    // configuration and not the returned flag.
    co_await env.refreshConfigured();
    if (!self) co_return;
    // Cleared only after the refresh, so the row does not leave its deleting state while
    // keyInstalled() may still give the old answer.
    self->m_isDeletingKey = false;
    self->bump();
}

// ---- Device ID ---------------------------------------------------------------------------------

void SettingsController::copyDeviceID()
{
    m_env.copyText(m_env.vendorID());
    m_env.trackSettingsAction(QStringLiteral("device_id"), QStringLiteral("copied"));
    m_env.toast(OverlayToast::success(tr("ID скопирован"), true));
}

void SettingsController::toggleDeviceIDDisplay()
{
    // Flipped first, so the tracked value names the display the user has just switched to.
    m_showFullID = !m_showFullID;
    m_env.trackSettingsAction(QStringLiteral("device_id_display"),
                              m_showFullID ? QStringLiteral("full") : QStringLiteral("truncated"));
    bump();
}

// ---- Sharing, links, sheets --------------------------------------------------------------------

void SettingsController::openShareOptions()
{
    m_env.track({});
    m_openSheet = QStringLiteral("shareOptions");
    bump();
}

void SettingsController::closeShareOptionsThen(std::function<void()> next)
{
    // Only the options sheet is cleared; a different sheet opened in the meantime stays.
    if (m_openSheet == u"shareOptions") m_openSheet.clear();
    bump();
    platform::Scheduler &scheduler = m_scheduler ? *m_scheduler : platform::Scheduler::shared();
    // The latest choice wins. Choosing the link and, 100 ms later, the QR code cancels the link's
    // step and runs the QR step 300 ms after the second choice.
    if (m_pendingShareStep) scheduler.cancel(*m_pendingShareStep);
    QPointer<SettingsController> self(this);
    m_pendingShareStep = scheduler.schedule(kShareSheetGap, [self, next = std::move(next)] {
        // This check lets the steps passed in capture `this` directly: they run only while the
        // controller exists.
        if (!self) return;
        // Reset before the step runs, so the member does not name a timer that has already fired
        // and a step may schedule another.
        self->m_pendingShareStep.reset();
        next();
    });
}

void SettingsController::chooseQRCode()
{
    closeShareOptionsThen([this] {
        m_openSheet = QStringLiteral("qr");
        bump();
    });
}

void SettingsController::chooseShareLink()
{
    // The desktop has no sharing picker: the link goes to the clipboard, and the user is told so.
    closeShareOptionsThen([this] {
        // Read when the step runs, after the gap, so the link copied is the current one.
        m_env.copyText(m_env.shareURL());
        m_env.toast(OverlayToast::success(tr("Ссылка скопирована"), true));
    });
}

void SettingsController::openTelegramChannel()
{
    m_env.track({{QStringLiteral("target"), QStringLiteral("telegram")}});
    // The support page stands in when nothing is stored, when the stored text is no usable
    // address, and when opening it fails. The scheme is tested separately because text such as
    // `example/channel` parses as a valid relative URL.
    const QString cached = platform::KeyValueStore::standard().stringValue(kTelegramURL).value_or(QString());
    QUrl url = cached.isEmpty() ? sitePages::support() : QUrl(cached, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) url = sitePages::support();
    // The comparison keeps a support page that failed to open from being tried a second time.
    if (!m_env.openLink(url) && url != sitePages::support()) m_env.openLink(sitePages::support());
}

void SettingsController::openNetProfileEditor()
{
    // Reads the store anew instead of the copied flag, so access withdrawn since the last refresh
    // keeps the editor closed even if its row still shows.
    if (!storedBool(platform::KeyValueStore::standard(), tunnel::netProfileKeys::access, false)) return;
    m_openSheet = QStringLiteral("netProfile");
    bump();
}

void SettingsController::openPlainSheet(const QString &name)
{
    if (name == u"about") m_env.track({});
    m_openSheet = name;
    bump();
}

void SettingsController::sheetClosed(const QString &name)
{
    // A late report from a sheet already replaced must not close its successor: with `qr` open,
    // closing `shareOptions` changes nothing.
    if (m_openSheet != name) return;
    m_openSheet.clear();
    bump();
}

void SettingsController::reportSubscriptionScreen()
{
    m_env.track({});
}

bool SettingsController::hasView(const QUrl &url)
{
    // Qt reaches the resource `qrc:/a/B.qml` as the file `:/a/B.qml`, hence the colon before the
    // path. Addresses with another scheme give false without a lookup.
    return url.scheme() == u"qrc" && QFile::exists(u':' + url.path());
}

void SettingsController::openSitePage(const QString &page)
{
    // Names other than these two open nothing.
    if (page == u"privacy") m_env.openLink(sitePages::privacy());
    if (page == u"terms") m_env.openLink(sitePages::terms());
}

} // namespace settings
