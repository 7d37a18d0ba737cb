#pragma once

#include "api/models/apiresponse.h"
#include "home/alertcard.h"
#include "home/homeservices.h"
#include "home/homeswitch.h"
#include "home/hometypes.h"
#include "home/keyfetcher.h"
#include "home/mainconfigloader.h"
#include "home/migrationprompt.h"
#include "home/paymentnavigation.h"
#include "home/serverchangechip.h"
#include "home/serverchangeflow.h"
#include "home/servermanager.h"
#include "home/statuscapsule.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace home {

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

// The home tab as QML sees it: one object whose properties and invokables the views bind to, over
// parts with one job each: the main configuration's loading and card (MainConfigLoader), the switch
// (HomeSwitch, with the position it shows in ServerManager), the first key (KeyFetcher), the server
// change and key refresh (ServerChangeFlow, shown by ServerChangeChip), the status capsule
// (StatusCapsule), the alert card (AlertCard), the migration prompts (MigrationPrompt) and the trip to
// the payment (PaymentNavigation). The controller wires the parts to each other and to the
// application's notifications, and keeps the sheet the screen shows. One per home tab. Every flow
// is a task on the main thread that checks after each wait that its part still exists. Never throws
// to its callers: failures become state, a dialog or a toast.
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
    Q_PROPERTY(bool switchBlocked READ switchBlocked NOTIFY stateChanged)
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
    explicit HomeController(HomeEnvironment env, QObject *parent = nullptr);
    ~HomeController() override;

    // The placeholder profile in wg-quick form from the deployment's keys and endpoint; empty when
    // any of them is missing.
    static QString placeholderConfig(const QString &privateKey, const QString &presharedKey, const QString &peerKey,
                                     const QString &endpoint);
    // The controller QML shows: the one the application installed.
    static void install(HomeController *controller);
    static HomeController *create(QQmlEngine *, QJSEngine *);

    // The parts.
    MainConfigLoader &loader() const { return *m_loader; }
    HomeSwitch &homeSwitch() const { return *m_switch; }
    ServerManager &serverManager() const { return *m_serverManager; }
    KeyFetcher &keys() const { return *m_keys; }
    ServerChangeFlow &serverChanges() const { return *m_serverChanges; }
    ServerChangeChip &chip() const { return *m_chip; }
    StatusCapsule &capsule() const { return *m_capsule; }
    AlertCard &alertCard() const { return *m_alertCard; }
    MigrationPrompt &migration() const { return *m_migration; }
    PaymentNavigation &payment() const { return *m_payment; }

    // --- Loading and the main card -------------------------------------------------------------
    bool isLoadingAPI() const { return m_loader->isLoadingAPI(); }
    bool hasLoadedOnce() const { return m_loader->hasLoadedOnce(); }
    bool hasAPIError() const { return m_loader->hasAPIError(); }
    bool apiLoadedSuccessfully() const { return m_loader->apiLoadedSuccessfully(); }
    bool lastMainErrorOffline() const { return m_loader->lastMainErrorOffline(); }
    bool netOnline() const { return m_loader->netOnline(); }
    bool isCardLoading() const { return m_loader->isCardLoading(); }
    QString mainTitle() const { return m_loader->mainTitle(); }
    QString subscriptionText() const { return m_loader->subscriptionText(); }
    QString buttonType() const { return m_loader->buttonType(); }
    QString buttonText() const { return m_loader->buttonText(); }
    QString buttonLink() const { return m_loader->buttonLink(); }
    bool customButtonHidden() const { return m_loader->customButtonHidden(); }
    QString switchState() const { return m_loader->switchState(); }
    bool cceptBool() const { return m_loader->accepted(); }
    const std::optional<api::APIResponse> &apiResponse() const { return m_loader->response(); }
    std::optional<QDateTime> lastAPICallDate() const { return m_loader->lastAPICallDate(); }
    // What the home tab's view-side models read beside the state: the configuration the client
    // holds, the store and the clock the controller works with.
    std::optional<api::APIResponse> clientResponse() const { return m_services.api().currentResponse(); }
    platform::KeyValueStore &store() const { return m_services.defaults(); }
    platform::Clock &timeSource() const { return m_services.clock(); }
    Q_INVOKABLE void retry();
    // The main card's body, and its custom button (a retry after a failed load).
    QString hintText() const;
    bool showsCustomButton() const;
    QString customButtonLabel() const { return m_loader->hasAPIError() ? tr("Повторить") : m_loader->buttonText(); }
    Q_INVOKABLE void handleCustomButtonTap();
    Q_INVOKABLE void customButtonTapped();
    // The offer card's call to action: an analytics event, then the custom button's action.
    Q_INVOKABLE void offerTapped();

    // --- Switch --------------------------------------------------------------------------------
    SwitchBlock switchBlock() const { return m_switch->switchBlock(); }
    // Something blocks the switch (the view dims it).
    bool switchBlocked() const { return switchBlock() != SwitchBlock::None; }
    bool isSwitchOn() const { return m_switch->isSwitchOn(); }
    bool isSwitchEnabled() const { return m_switch->isSwitchEnabled(); }
    bool isGettingKey() const { return m_keys->isGettingKey(); }
    ConnectionState connectionState() const { return m_services.tunnel().connectionState(); }
    bool isConfigured() const { return m_services.tunnel().isConfigured(); }
    // The traffic line's counters: formatted while connected, "0 B" otherwise.
    QString trafficReceived() const;
    QString trafficSent() const;
    bool showConnectionDelayModal() const { return m_switch->showConnectionDelayModal(); }
    int delayCountdown() const { return m_switch->delayCountdown(); }
    void setDelayCountdown(int value) { m_switch->setDelayCountdown(value); }
    bool connectionTimerArmed() const { return m_switch->connectionTimerArmed(); }
    double coachPulseScale() const { return m_switch->coachPulseScale(); }
    Q_INVOKABLE void onSwitchToggled(bool on) { m_switch->onSwitchToggled(on); }
    Q_INVOKABLE void handleSwitchAction() { m_switch->handleSwitchAction(); }
    Q_INVOKABLE void performSwitchTap() { m_switch->performSwitchTap(); }
    // The connection-delay modal: its countdown finished, or the user closed it.
    Q_INVOKABLE void runDelayModalAction() { m_switch->runDelayModalAction(); }
    Q_INVOKABLE void closeDelayModal() { m_switch->closeDelayModal(); }

    // --- Server change ---------------------------------------------------------------------------
    bool serverChangeBusy() const { return m_chip->busy(); }
    bool serverChangeSucceeded() const { return m_chip->succeeded(); }
    QString serverChangeStep() const { return m_chip->step(); }
    QString serverChangeNewIP() const { return m_chip->newIP(); }
    Q_INVOKABLE void changeServer();

    // --- Status capsule and health ---------------------------------------------------------------
    QString capsuleText() const { return m_capsule->text(); }
    bool statusTinted() const { return m_switch->statusTinted(); }
    health::SmartStatusHealth health() const { return m_capsule->health(); }
    bool hasDiagnosis() const { return m_capsule->diagnosis().has_value(); }
    health::SmartStatusDiagnosis diagnosisValue() const
    {
        return m_capsule->diagnosis().value_or(health::SmartStatusDiagnosis::OurSide);
    }
    bool hasHealthPolicy() const { return m_capsule->hasPolicy(); }
    bool connectionVerified() const { return m_capsule->connectionVerified(); }
    bool connectionHealthy() const { return m_capsule->connectionHealthy(); }
    bool showRefreshOk() const { return m_capsule->showRefreshOk(); }
    QString refreshOkText() const { return m_capsule->refreshOkText(); }
    CapsuleTone capsuleTone() const { return m_capsule->tone(); }
    bool capsuleSpinner() const { return m_capsule->spinner(); }
    bool capsuleTappable() const { return m_capsule->tappable(); }
    bool debugGestureEnabled() const { return m_capsule->debugGestureEnabled(); }
    bool deviceClockWrong() const { return m_services.api().deviceClockWrong(); }
    Q_INVOKABLE void capsuleTapped() { m_capsule->tapped(); }
    Q_INVOKABLE void capsuleLongPressed() { m_capsule->longPressed(); }
    // The system clock was set.
    Q_INVOKABLE void handleClockChange();

    // --- Alert card and migration ----------------------------------------------------------------
    bool showAlert() const { return m_alertCard->shown(); }
    QVariantMap alertMap() const { return m_alertCard->map(); }
    bool alertTimerArmed() const { return m_alertCard->timerArmed(); }
    Q_INVOKABLE void hideAlertWithUndo() { m_alertCard->hideWithUndo(); }
    Q_INVOKABLE void alertTapped();
    bool showAppMigration() const { return m_migration->showAppMigration(); }
    void setShowAppMigration(bool show) { m_migration->setShowAppMigration(show); }
    std::optional<api::MigrationConfig> appMigrationConfig() const { return m_migration->config(); }
    bool showMigrationPromo() const { return m_migration->showPromo(); }
    void setShowMigrationPromo(bool show) { m_migration->setShowPromo(show); }
    Q_INVOKABLE void appMigrationLater() { m_migration->later(); }
    QCoro::Task<std::optional<QString>> requestMigrationCode() { return m_migration->requestCode(); }

    // --- Payment ---------------------------------------------------------------------------------
    bool isNavigatingToPayment() const { return m_payment->isNavigating(); }
    // The navigation path of the home tab became empty.
    Q_INVOKABLE void navigationEmptied() { m_payment->endTrip(); }

    // --- Sheets ----------------------------------------------------------------------------------
    // The sheet the screen shows: "", "advanced", "logs", "speedtest", "transfer", "web".
    QString sheet() const { return m_sheet; }
    void setSheet(const QString &sheet);
    // A sheet that closed: clears `sheet` unless another sheet was asked for meanwhile.
    Q_INVOKABLE void sheetClosed(const QString &sheet)
    {
        if (m_sheet == sheet) setSheet(QString());
    }
    // The web sheet's page; empty while no web sheet is asked for.
    QUrl webSheetAddress() const { return m_webSheetUrl.value_or(QUrl()); }
    bool webSheetFullscreen() const { return m_webSheetFullscreen; }
    // The support button of the advanced-mode sheet: the sheet closes and the support tab opens.
    Q_INVOKABLE void advancedModeSupportTapped();

    // --- Events ----------------------------------------------------------------------------------
    // The home tab came on screen (first show and every return to the tab).
    Q_INVOKABLE void handleAppear();
    // The screen went away (not a switch to another tab): the connection timer and the alert's
    // lifetime timer stop.
    Q_INVOKABLE void handleDisappear();
    // The application became active again, or went to the background.
    Q_INVOKABLE void handleActivation();
    Q_INVOKABLE void handleBackground();
    Q_INVOKABLE void handleForeground();

signals:
    void stateChanged();
    void trafficChanged();
    void coachPulseScaleChanged();
    // Switch to the support tab.
    void switchToSupport();
    // The user picked the home tab again in the tab bar: the screen goes back to its top.
    void scrollToTopRequested();

private:
    void makeParts();
    void observeNotifications();
    void launch(std::function<QCoro::Task<>()> fn);
    void reload(const QString &reason);
    void openWebSheet(const QUrl &url, bool fullscreen);

    HomeServices m_services;
    std::unique_ptr<ServerManager> m_serverManager;
    std::unique_ptr<ServerChangeChip> m_chip;
    std::unique_ptr<PaymentNavigation> m_payment;
    std::unique_ptr<MigrationPrompt> m_migration;
    std::unique_ptr<AlertCard> m_alertCard;
    std::unique_ptr<MainConfigLoader> m_loader;
    std::unique_ptr<KeyFetcher> m_keys;
    std::unique_ptr<HomeSwitch> m_switch;
    std::unique_ptr<ServerChangeFlow> m_serverChanges;
    std::unique_ptr<StatusCapsule> m_capsule;

    bool m_didEnterBackground = false;
    QString m_sheet;
    std::optional<QUrl> m_webSheetUrl;
    bool m_webSheetFullscreen = true;
};

} // namespace home
