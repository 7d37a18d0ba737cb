#pragma once

#include "api/models/apierror.h"
#include "api/models/apiresponse.h"
#include "diagnostics/supportlog.h"
#include "home/homeports.h"
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaydialog.h"
#include "ui/overlay/overlaytoast.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AnalyticsManager;
class QQmlEngine;
class QJSEngine;

namespace platform {
class KeyValueStore;
class NotificationHub;
} // namespace platform
namespace ui {
class OverlayCenter;
}

namespace home {

class AlertManager;

// Why the big switch may not act now; computed from the state on every read.
namespace switchblock {
Q_NAMESPACE
enum class SwitchBlock { None, ServerChange, GettingKey, Loading, NoInternet, ApiError };
Q_ENUM_NS(SwitchBlock)
} // namespace switchblock
using switchblock::SwitchBlock;

// The status capsule's colour: green (working), grey (busy or idle) or orange (a problem).
namespace capsuletone {
Q_NAMESPACE
enum class CapsuleTone { Green, Grey, Orange };
Q_ENUM_NS(CapsuleTone)
} // namespace capsuletone
using capsuletone::CapsuleTone;

// The health engine's enumerations under the names QML uses (SmartStatusHealth.Protected, ...);
// the values are the C++ ones.
class SmartStatusHealthForeign : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SmartStatusHealth)
    QML_UNCREATABLE("an enumeration")
    using H = health::SmartStatusHealth;

public:
    enum Value {
        None = int(H::None),
        Checking = int(H::Checking),
        Repairing = int(H::Repairing),
        Rechecking = int(H::Rechecking),
        Refreshing = int(H::Refreshing),
        Protected = int(H::Protected),
        Problem = int(H::Problem),
    };
    Q_ENUM(Value)
};

class SmartStatusDiagnosisForeign : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SmartStatusDiagnosis)
    QML_UNCREATABLE("an enumeration")
    using D = health::SmartStatusDiagnosis;

public:
    enum Value {
        OurSide = int(D::OurSide),
        Whitelist = int(D::Whitelist),
        NoInternet = int(D::NoInternet),
        SubExpired = int(D::SubExpired),
    };
    Q_ENUM(Value)
};

class CapsuleToneForeign : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CapsuleTone)
    QML_UNCREATABLE("an enumeration")

public:
    enum Value {
        Green = int(CapsuleTone::Green),
        Grey = int(CapsuleTone::Grey),
        Orange = int(CapsuleTone::Orange),
    };
    Q_ENUM(Value)
};

// The server-change chip: working on a step, done (with the new address) or idle.
struct ServerChangeUI {
    enum class Kind { Idle, Busy, Success };
    Kind kind = Kind::Idle;
    QString step;
    std::optional<QString> newIP;

    static ServerChangeUI idle() { return {}; }
    static ServerChangeUI busy(QString step) { return {Kind::Busy, std::move(step), std::nullopt}; }
    static ServerChangeUI success(std::optional<QString> ip) { return {Kind::Success, {}, std::move(ip)}; }
    bool isBusy() const { return kind == Kind::Busy; }
    friend bool operator==(const ServerChangeUI &, const ServerChangeUI &) = default;
};

enum class ReconnectOutcome { Connected, Failed, TimedOut };

// What the controller works with. Empty members take the process-wide instances.
struct HomeEnvironment {
    HomeApi *api = nullptr;       // required
    HomeTunnel *tunnel = nullptr; // required
    // Notification permission; none: always authorised (the desktop asks none).
    HomePush *push = nullptr;
    platform::KeyValueStore *defaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    platform::NotificationHub *hub = nullptr;
    ui::OverlayCenter *overlays = nullptr;
    AlertManager *alerts = nullptr;
    AnalyticsManager *analytics = nullptr;
    // The connection health engine; none: nothing is verified and the controller ends the tunnel
    // owner's server-change mode itself.
    HomeHealth *smartStatus = nullptr;
    // Whether the switch checks the physical network before the first connect (a tuning flag of
    // the service; the cached flag when empty).
    std::function<bool()> preConnectCheckEnabled;
    // The user asked for less motion (the theme's setting when empty).
    std::function<bool()> reduceMotion;
    // Opens a link from the service (https, and the app's own schemes); the kit's link opener when empty.
    std::function<bool(const QUrl &)> openUrl;
    std::function<void(SupportLog::Event, const QString &)> log;
    // Whether the onboarding ended during this run of the application.
    std::function<bool()> onboardingEndedThisRun;
    // The onboarding's hint for the status line while nothing else is to be said there, given the
    // answer's subscription flag and whether the VPN is off; none: no hint.
    std::function<std::optional<QString>(std::optional<bool> subActive, bool isDisconnected)> homeHint;
    // The last network path the analytics hub saw; none before it has reported.
    std::function<std::optional<bool>()> lastNetworkSatisfied;
    // The placeholder configuration (wg-quick text) of the deployment; empty: the placeholder
    // flow is off and the switch asks the service for a key.
    QString placeholderConfig;
    // Opens the system-extension approval in the system settings.
    std::function<void()> openExtensionSettings;
    // Opens the date and time settings.
    std::function<void()> openDateTimeSettings;
};

// The controller of the home tab: loads the main configuration and spreads it over the screen,
// decides what the big switch does, fetches and refreshes the VPN key, changes servers, keeps the
// server's alert card, checks a payment after a purchase and leads to the migration prompt. One per
// home tab; the views bind to its properties. Every flow is a task on the main thread that checks
// after each wait that the controller still exists. Never throws to its callers: failures become
// state, a dialog or a toast.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isLoadingAPI READ isLoadingAPI NOTIFY stateChanged)
    Q_PROPERTY(bool hasLoadedOnce READ hasLoadedOnce NOTIFY stateChanged)
    Q_PROPERTY(bool hasAPIError READ hasAPIError NOTIFY stateChanged)
    Q_PROPERTY(bool apiLoadedSuccessfully READ apiLoadedSuccessfully NOTIFY stateChanged)
    Q_PROPERTY(bool lastMainErrorOffline READ lastMainErrorOffline NOTIFY stateChanged)
    Q_PROPERTY(bool netOnline READ netOnline NOTIFY stateChanged)
    Q_PROPERTY(bool isCardLoading READ isCardLoading NOTIFY stateChanged)
    Q_PROPERTY(QString mainTitle READ mainTitle NOTIFY stateChanged)
    Q_PROPERTY(QString subscriptionText READ subscriptionText NOTIFY stateChanged)
    Q_PROPERTY(QString buttonType READ buttonType NOTIFY stateChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY stateChanged)
    Q_PROPERTY(bool customButtonHidden READ customButtonHidden NOTIFY stateChanged)
    Q_PROPERTY(QString switchState READ switchState NOTIFY stateChanged)
    Q_PROPERTY(bool cceptBool READ cceptBool NOTIFY stateChanged)
    Q_PROPERTY(bool isGettingKey READ isGettingKey NOTIFY stateChanged)
    Q_PROPERTY(home::switchblock::SwitchBlock switchBlock READ switchBlock NOTIFY stateChanged)
    Q_PROPERTY(bool isSwitchOn READ isSwitchOn NOTIFY stateChanged)
    Q_PROPERTY(bool isSwitchEnabled READ isSwitchEnabled NOTIFY stateChanged)
    Q_PROPERTY(connection::ConnectionState connectionState READ connectionState NOTIFY stateChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY stateChanged)
    Q_PROPERTY(bool serverChangeBusy READ serverChangeBusy NOTIFY stateChanged)
    Q_PROPERTY(bool serverChangeSucceeded READ serverChangeSucceeded NOTIFY stateChanged)
    Q_PROPERTY(QString serverChangeStep READ serverChangeStep NOTIFY stateChanged)
    Q_PROPERTY(QString serverChangeNewIP READ serverChangeNewIP NOTIFY stateChanged)
    Q_PROPERTY(bool showConnectionDelayModal READ showConnectionDelayModal NOTIFY stateChanged)
    Q_PROPERTY(int delayCountdown READ delayCountdown WRITE setDelayCountdown NOTIFY stateChanged)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap alert READ alertMap NOTIFY stateChanged)
    Q_PROPERTY(bool showAppMigration READ showAppMigration WRITE setShowAppMigration NOTIFY stateChanged)
    Q_PROPERTY(bool showMigrationPromo READ showMigrationPromo WRITE setShowMigrationPromo NOTIFY stateChanged)
    Q_PROPERTY(QString sheet READ sheet WRITE setSheet NOTIFY stateChanged)
    Q_PROPERTY(QUrl webSheetUrl READ webSheetAddress NOTIFY stateChanged)
    Q_PROPERTY(bool webSheetFullscreen READ webSheetFullscreen NOTIFY stateChanged)
    Q_PROPERTY(QString trafficReceived READ trafficReceived NOTIFY trafficChanged)
    Q_PROPERTY(QString trafficSent READ trafficSent NOTIFY trafficChanged)
    Q_PROPERTY(QString capsuleText READ capsuleText NOTIFY stateChanged)
    Q_PROPERTY(bool statusTinted READ statusTinted NOTIFY stateChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY stateChanged)
    Q_PROPERTY(bool showsCustomButton READ showsCustomButton NOTIFY stateChanged)
    Q_PROPERTY(QString customButtonLabel READ customButtonLabel NOTIFY stateChanged)
    // The health engine's verdicts and the status capsule drawn from them.
    Q_PROPERTY(health::SmartStatusHealth health READ health NOTIFY stateChanged)
    Q_PROPERTY(bool hasDiagnosis READ hasDiagnosis NOTIFY stateChanged)
    Q_PROPERTY(health::SmartStatusDiagnosis diagnosis READ diagnosisValue NOTIFY stateChanged)
    Q_PROPERTY(bool hasHealthPolicy READ hasHealthPolicy NOTIFY stateChanged)
    Q_PROPERTY(bool connectionVerified READ connectionVerified NOTIFY stateChanged)
    Q_PROPERTY(bool connectionHealthy READ connectionHealthy NOTIFY stateChanged)
    Q_PROPERTY(bool showRefreshOk READ showRefreshOk NOTIFY stateChanged)
    Q_PROPERTY(QString refreshOkText READ refreshOkText NOTIFY stateChanged)
    Q_PROPERTY(home::capsuletone::CapsuleTone capsuleTone READ capsuleTone NOTIFY stateChanged)
    Q_PROPERTY(bool capsuleSpinner READ capsuleSpinner NOTIFY stateChanged)
    Q_PROPERTY(bool capsuleTappable READ capsuleTappable NOTIFY stateChanged)
    Q_PROPERTY(bool debugGestureEnabled READ debugGestureEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool deviceClockWrong READ deviceClockWrong NOTIFY stateChanged)
    // The switch's scale: 1.0 at rest, briefly 1.08 while the first-run hint pulses.
    Q_PROPERTY(double coachPulseScale READ coachPulseScale NOTIFY coachPulseScaleChanged)

public:
    static constexpr platform::Duration kConnectionTimeout{10'000};
    static constexpr platform::Duration kPoll{150};
    static constexpr platform::Duration kSuccessHold{2'500};

    explicit HomeController(HomeEnvironment env, QObject *parent = nullptr);

    // The placeholder profile in wg-quick form from the deployment's keys and endpoint; empty when
    // any of them is missing.
    static QString placeholderConfig(const QString &privateKey, const QString &presharedKey, const QString &peerKey,
                                     const QString &endpoint);
    ~HomeController() override;

    // --- State ---------------------------------------------------------------------------------
    bool isLoadingAPI() const { return m_isLoadingAPI; }
    bool hasLoadedOnce() const { return m_hasLoadedOnce; }
    bool hasAPIError() const { return m_hasAPIError; }
    bool apiLoadedSuccessfully() const { return m_apiLoadedSuccessfully; }
    bool lastMainErrorOffline() const { return m_lastMainErrorOffline; }
    bool netOnline() const { return m_netOnline; }
    bool isCardLoading() const { return m_isCardLoading; }
    bool cardHasContent() const { return m_cardHasContent; }
    QString mainTitle() const { return m_mainTitle; }
    QString subscriptionText() const { return m_subscriptionText; }
    QString buttonType() const { return m_buttonType; }
    QString buttonText() const { return m_buttonText; }
    QString buttonLink() const { return m_buttonLink; }
    bool customButtonHidden() const { return m_customButtonHidden; }
    QString switchState() const { return m_switchState; }
    QString btnLink() const { return m_btnLink; }
    bool cceptBool() const { return m_cceptBool; }
    bool isGettingKey() const { return m_isGettingKey; }
    std::optional<QString> keyError() const { return m_keyError; }
    const std::optional<api::APIResponse> &apiResponse() const { return m_apiResponse; }
    // What the home tab's view-side models read beside the state: the configuration the client
    // holds, the store and the clock the controller works with.
    std::optional<api::APIResponse> clientResponse() const { return api().currentResponse(); }
    platform::KeyValueStore &store() const { return defaults(); }
    platform::Clock &timeSource() const { return clock(); }
    std::optional<QDateTime> lastAPICallDate() const { return m_lastAPICallDate; }
    ServerChangeUI serverChangeUI() const { return m_serverChangeUI; }
    bool serverChangeBusy() const { return m_serverChangeUI.isBusy(); }
    bool serverChangeSucceeded() const { return m_serverChangeUI.kind == ServerChangeUI::Kind::Success; }
    QString serverChangeStep() const { return m_serverChangeUI.step; }
    QString serverChangeNewIP() const { return m_serverChangeUI.newIP.value_or(QString()); }
    bool connectFailedDuringServerChange() const { return m_connectFailedDuringServerChange; }
    bool connectionTimerArmed() const { return m_connectionTimer.has_value(); }
    bool showConnectionDelayModal() const { return m_showConnectionDelayModal; }
    int delayCountdown() const { return m_delayCountdown; }
    void setDelayCountdown(int value);
    bool switchVisualOn() const { return m_switchVisualOn; }
    bool isNavigatingToPayment() const { return m_isNavigatingToPayment; }
    const std::optional<api::InfoAlert> &alertInfo() const { return m_alertInfo; }
    bool showAlert() const { return m_showAlert; }
    QVariantMap alertMap() const;
    bool alertTimerArmed() const { return m_alertTimer.has_value(); }
    bool showAppMigration() const { return m_showAppMigration; }
    void setShowAppMigration(bool show);
    std::optional<api::MigrationConfig> appMigrationConfig() const { return m_appMigrationConfig; }
    bool showMigrationPromo() const { return m_showMigrationPromo; }
    void setShowMigrationPromo(bool show);
    // The sheet the screen shows: "", "advanced", "logs", "speedtest", "transfer", "web".
    QString sheet() const { return m_sheet; }
    void setSheet(const QString &sheet);
    // A sheet that closed: clears `sheet` unless another sheet was asked for meanwhile.
    Q_INVOKABLE void sheetClosed(const QString &sheet);
    std::optional<QUrl> webSheetUrl() const { return m_webSheetUrl; }
    // The web sheet's page; empty while no web sheet is asked for.
    QUrl webSheetAddress() const { return m_webSheetUrl.value_or(QUrl()); }
    bool webSheetFullscreen() const { return m_webSheetFullscreen; }
    // The support button of the advanced-mode sheet: the sheet closes and the support tab opens.
    Q_INVOKABLE void advancedModeSupportTapped();
    bool paymentPollRunning() const { return m_paymentPoll != nullptr; }
    ConnectionState connectionState() const;
    bool isConfigured() const;
    // The traffic line's counters: formatted while connected, "0 B" otherwise.
    QString trafficReceived() const;
    QString trafficSent() const;
    // The status capsule's caption, and the text it shows while disconnected (none: its default).
    QString capsuleText() const;
    std::optional<QString> statusLineText() const;
    bool statusTinted() const;
    // The main card's body, and its custom button (a retry after a failed load).
    QString hintText() const;
    bool showsCustomButton() const;
    QString customButtonLabel() const;
    Q_INVOKABLE void handleCustomButtonTap();

    // --- Health ------------------------------------------------------------------------------------
    health::SmartStatusHealth health() const;
    std::optional<health::SmartStatusDiagnosis> diagnosis() const;
    bool hasDiagnosis() const { return diagnosis().has_value(); }
    health::SmartStatusDiagnosis diagnosisValue() const;
    bool hasHealthPolicy() const;
    // Connected and the engine proved that traffic flows.
    bool connectionVerified() const;
    // Connected and nothing wrong found: verified, or not checked (no policy, or not yet).
    bool connectionHealthy() const;
    // The celebration of a refresh the engine verified while the screen was shown.
    bool showRefreshOk() const { return m_showRefreshOk; }
    QString refreshOkText() const;
    CapsuleTone capsuleTone() const;
    bool capsuleSpinner() const;
    bool capsuleTappable() const;
    bool debugGestureEnabled() const;
    bool deviceClockWrong() const;
    double coachPulseScale() const { return m_coachPulseScale; }
    // A tap on the status capsule: the problem's dialog again, or the switch while disconnected.
    Q_INVOKABLE void capsuleTapped();
    // A long press on the capsule: the engine's test scenarios, when the policy allows them.
    Q_INVOKABLE void capsuleLongPressed();
    // The system clock was set.
    Q_INVOKABLE void handleClockChange();
    // The first-run hint on the switch (once per run, after the onboarding ended in this run).
    void runCoachPulse();
    static void resetCoachHintForTesting();

    // The controller QML shows: the one the application installed.
    static void install(HomeController *controller);
    static HomeController *create(QQmlEngine *, QJSEngine *);

    SwitchBlock switchBlock() const;
    bool isSwitchOn() const;
    // False while a server change is busy, a key fetch runs, the accepted flag is set or the
    // subscription has expired.
    bool isSwitchEnabled() const;
    bool isServerChangeAutoReconnectEnabled() const;

    // --- Switch --------------------------------------------------------------------------------
    Q_INVOKABLE void onSwitchToggled(bool on);
    Q_INVOKABLE void handleSwitchAction();
    Q_INVOKABLE void performSwitchTap();
    void showSwitchBlockedFeedback(SwitchBlock block);
    QCoro::Task<> toggleVPN();
    QCoro::Task<> connectIfDisconnected();
    QCoro::Task<> disconnectIfActive();
    void showVPNPermissionDialog(std::function<void()> onRetry);
    // The connection-delay modal: its countdown finished, or the user closed it.
    Q_INVOKABLE void runDelayModalAction();
    Q_INVOKABLE void closeDelayModal();

    // --- Loading -------------------------------------------------------------------------------
    // The first-launch load; does nothing once it has run.
    QCoro::Task<> firstLaunch();
    void loadCachedResponse();
    QCoro::Task<> loadMainAPI(QString reason);
    Q_INVOKABLE void retry();
    QCoro::Task<> callLoadApiIfNeeded();
    static bool isOfflineError(const std::exception_ptr &error);

    // --- Events --------------------------------------------------------------------------------
    // The home tab came on screen (first show and every return to the tab).
    Q_INVOKABLE void handleAppear();
    Q_INVOKABLE void handleDisappear();
    // The application became active again, or went to the background.
    Q_INVOKABLE void handleActivation();
    Q_INVOKABLE void handleBackground();
    Q_INVOKABLE void handleForeground();
    void handleConnectionFailure(const QString &text);
    void openStore(const QString &source);
    // The navigation path of the home tab became empty.
    Q_INVOKABLE void navigationEmptied();

    // --- Key, server change, placeholder ------------------------------------------------------
    QCoro::Task<> getVPNKey();
    QCoro::Task<bool> pushPermissionGate();
    void keyErrorText(const api::APIError &error);
    QCoro::Task<> waitForPushPermission();
    void cancelPushWait();
    QCoro::Task<> resumeAfterNotificationSettings();
    QCoro::Task<> checkAndUpdateVPNKey(api::APIResponse response);
    QCoro::Task<> changeServerAction();
    Q_INVOKABLE void changeServer();
    QCoro::Task<ReconnectOutcome> reconnectAndWait();
    QCoro::Task<> runPlaceholderKeyFlow();
    void showServerChangeError(const api::APIError &error);

    // --- Alerts, custom button, migration, payment --------------------------------------------
    Q_INVOKABLE void hideAlertWithUndo();
    void restoreAlert(const QString &id);
    Q_INVOKABLE void alertTapped();
    QCoro::Task<> handleAlertAction();
    QCoro::Task<> routeAlertFunction(QString function, std::optional<QString> link, api::InfoAlert alert, int depth);
    Q_INVOKABLE void customButtonTapped();
    // The offer card's call to action: an analytics event, then the custom button's action.
    Q_INVOKABLE void offerTapped();
    void showAppMigration(const api::MigrationConfig &config, const QString &source, double delaySecs);
    Q_INVOKABLE void appMigrationLater();
    QCoro::Task<std::optional<QString>> requestMigrationCode();
    void startPaymentPollingIfNeeded();

    // Route names pushed onto the home tab's navigation path.
    static constexpr auto kConfigSelectionRoute = "config_selection";

signals:
    void stateChanged();
    void trafficChanged();
    void coachPulseScaleChanged();
    // Push a destination onto the home tab's navigation path ("config_selection": the tariff screen).
    void navigate(const QString &route);
    // Switch to the support tab.
    void switchToSupport();
    // The user picked the home tab again in the tab bar: the screen goes back to its top.
    void scrollToTopRequested();

private:
    // State writes.
    void changed() { emit stateChanged(); }
    void setServerChangeUI(ServerChangeUI ui);
    void setSwitchVisual(bool on);

    // Environment.
    HomeApi &api() const { return *m_env.api; }
    HomeTunnel &tunnel() const { return *m_env.tunnel; }
    platform::KeyValueStore &defaults() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    platform::NotificationHub &hub() const;
    ui::OverlayCenter &overlays() const;
    AlertManager &alerts() const;
    AnalyticsManager &analytics() const;
    HomeHealth *engine() const { return m_env.smartStatus; }
    void onRefreshVerified();
    bool preConnectBlocked();
    void setCoachPulseScale(double scale);
    void scheduleCoachPulse();
    void track(QMap<QString, QString> parameters, bool firstRunMark = false);
    void log(SupportLog::Event event, const QString &message);
    bool onboardingEnded() const;
    bool openLink(const std::optional<QString> &link);
    void present(ui::OverlayDialog dialog);
    void toast(const QString &text, ui::OverlayToastStyle style, std::optional<double> duration = 2.0,
               bool haptic = false);
    // Runs `fn` after `delay` on the main thread unless the controller is gone by then.
    void after(platform::Duration delay, std::function<void()> fn);
    // Starts a flow as a task on the main thread.
    void launch(std::function<QCoro::Task<>()> fn);

    // Loading.
    void applyLoadError(bool offline);
    void applySuccess(const api::APIResponse &response);
    void parseSwitchConfig(const api::APIResponse &response);
    void maybeShowAppMigration(const std::optional<api::MigrationConfig> &config);
    void handlePaymentOutcome();
    void saveMainCard();
    void applyCardSnapshot();

    // Key flows.
    QCoro::Task<> removeProfileForMissingKey();
    QCoro::Task<> checkKeyByFullConfig(QString keyData, api::APIResponse response);
    QCoro::Task<> applyKeyIpChange(QString keyData, QString newIP);
    QCoro::Task<bool> waitUntilDisconnected(platform::Duration limit);
    void finishServerChange();
    void showServerChangeSuccess(std::optional<QString> newIP);
    void showServerChangeDialog(const QString &message, const QString &title = QStringLiteral("Смена сервера"));
    void onKeyInstallFailed();
    void showKeyError(const QString &message, const QString &title);

    // Timers.
    void startConnectionTimer();
    void cancelConnectionTimer();
    QCoro::Task<> handleConnectionTimeout();

    // Alerts.
    bool isCardAlertType(const api::InfoAlert &alert) const;
    void refreshAlertVisibility();
    void onAlertAppear(const QString &trackingId);
    void startAlertExpirationTimer();
    void stopAlertTimer();
    void clearAlert();
    void dismissAlert(const QString &id);
    void routeScreen(const std::optional<QString> &screen);
    QCoro::Task<> reconnectFromAlert();
    void presentAlertWeb(const api::InfoAlert &alert);

    void observeNotifications();
    void openDelayModal(std::function<void()> action);
    void tickDelayModal(quint64 generation);

    HomeEnvironment m_env;

    std::optional<api::APIResponse> m_apiResponse;
    bool m_isLoadingAPI = false;
    bool m_hasLoadedOnce = false;
    bool m_firstLaunchStarted = false;
    std::optional<QDateTime> m_lastAPICallDate;
    bool m_hasAPIError = false;
    bool m_apiLoadedSuccessfully = false;
    bool m_lastMainErrorOffline = false;
    bool m_manualRetryPending = false;
    bool m_netOnline = true;
    bool m_didEnterBackground = false;

    QString m_mainTitle;
    QString m_subscriptionText;
    QString m_buttonType;
    QString m_buttonText;
    QString m_buttonLink;
    bool m_customButtonHidden = false;
    bool m_isCardLoading = true;
    bool m_cardHasContent = false;
    bool m_subCardCollapsed = false;

    QString m_switchState;
    QString m_btnLink;
    bool m_cceptBool = false;
    bool m_isGettingKey = false;
    std::optional<QString> m_keyError;
    ServerChangeUI m_serverChangeUI;
    qint64 m_serverChangeSuccessGen = 0;
    bool m_connectFailedDuringServerChange = false;
    std::optional<platform::Scheduler::TimerId> m_connectionTimer;
    bool m_showConnectionDelayModal = false;
    int m_delayCountdown = 15;
    std::function<void()> m_delayModalAction;
    quint64 m_delayGeneration = 0;
    bool m_switchVisualOn = false;

    std::optional<api::InfoAlert> m_alertInfo;
    bool m_showAlert = false;
    std::optional<platform::Scheduler::TimerId> m_alertTimer;

    bool m_isNavigatingToPayment = false;
    std::shared_ptr<platform::CancellationSource> m_paymentPoll;
    std::function<void()> m_sysextApprovalResume;
    bool m_pushWaitCancelled = false;
    bool m_awaitingNotificationSettings = false;
    QString m_sheet;
    std::optional<QUrl> m_webSheetUrl;
    bool m_webSheetFullscreen = true;
    bool m_showMigrationPromo = false;
    bool m_showAppMigration = false;
    std::optional<api::MigrationConfig> m_appMigrationConfig;
    bool m_showRefreshOk = false;
    quint64 m_refreshOkGen = 0;
    double m_coachPulseScale = 1.0;
};

} // namespace home
