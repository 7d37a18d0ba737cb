#pragma once

#include "platform/clock/clock.h"
#include "update/appupdatestate.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ui {
struct OverlayDialog;
struct OverlayToast;
} // namespace ui

namespace settings {

// Addresses of the service's web pages (deployment configuration, not secrets).
namespace sitePages {
QUrl support();
QUrl privacy();
QUrl terms();
} // namespace sitePages

// What the Settings tab reads and calls of the rest of the application. Empty members fall back to
// the shared services (SettingsEnvironment::live()); tests fill in fakes.
struct SettingsEnvironment {
    // API client.
    std::function<bool()> isActive;
    std::function<bool()> hasMainConfig;
    std::function<std::optional<bool>()> geoBypassEnabled;
    std::function<bool()> showsSubscriptionPanel; // a subscription panel or an available service user
    std::function<bool()> isShareAvailable;
    std::function<bool()> showsMoveButton;
    std::function<QString()> shareURL;
    std::function<bool()> showsModeTab;
    std::function<QString()> vendorID;
    std::function<QString()> appVersion;
    std::function<bool()> showsCompany;
    // Tunnel.
    std::function<bool()> isConfigured;
    std::function<bool()> isConnectedOrConnecting;
    std::function<QCoro::Task<>()> disconnect;
    std::function<QCoro::Task<bool>(QString)> removeConfiguration;
    std::function<QCoro::Task<>()> refreshConfigured; // reads whether a profile exists and publishes it
    // Routing.
    std::function<QCoro::Task<>(bool smart)> setSmartMode;
    // Overlays, clipboard, links, analytics.
    std::function<void(ui::OverlayToast)> toast;
    std::function<void(ui::OverlayDialog)> present;
    std::function<void(const QString &)> copyText;
    std::function<bool(const QUrl &)> openLink;
    std::function<void(const QVariantMap &)> track;
    std::function<void(const QString &key, const QString &value)> trackSettingsAction;
    std::function<void(bool)> trackSmartModeToggle;
    // The application's updater.
    std::function<update::AppUpdateState()> updateState;
    std::function<std::optional<QString>()> postponedVersion;
    std::function<void()> checkForUpdates;
    std::function<void()> startDirectUpdate;
    std::function<void()> installAvailableUpdate;
    std::function<void()> retryUpdate;

    static SettingsEnvironment live();
};

// The Settings tab: which rows show, what they read, and what their taps do. The screen binds to
// the properties; the sheets it presents are named by `openSheet`. Main thread.
class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool updateSectionVisible READ updateSectionVisible NOTIFY changed)
    Q_PROPERTY(QString updateRowValue READ updateRowValue NOTIFY changed)
    Q_PROPERTY(bool smartModeRowVisible READ smartModeRowVisible NOTIFY changed)
    Q_PROPERTY(bool smartModeOn READ smartModeOn NOTIFY changed)
    Q_PROPERTY(bool smartModeCooldown READ smartModeCooldown NOTIFY changed)
    Q_PROPERTY(bool transferRowVisible READ transferRowVisible NOTIFY changed)
    Q_PROPERTY(bool subscriptionRowVisible READ subscriptionRowVisible NOTIFY changed)
    Q_PROPERTY(QString deviceIDText READ deviceIDText NOTIFY changed)
    Q_PROPERTY(bool keyInstalled READ keyInstalled NOTIFY changed)
    Q_PROPERTY(bool isDeletingKey READ isDeletingKey NOTIFY changed)
    Q_PROPERTY(bool showDeleteKeyConfirm READ showDeleteKeyConfirm WRITE setShowDeleteKeyConfirm NOTIFY changed)
    Q_PROPERTY(bool speedTestRowVisible READ speedTestRowVisible NOTIFY changed)
    Q_PROPERTY(bool shareRowVisible READ shareRowVisible NOTIFY changed)
    Q_PROPERTY(bool telegramRowVisible READ telegramRowVisible NOTIFY changed)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY changed)
    Q_PROPERTY(bool netProfileRowVisible READ netProfileRowVisible NOTIFY changed)
    Q_PROPERTY(QString openSheet READ openSheet NOTIFY changed)
    Q_PROPERTY(QString shareURL READ shareURL NOTIFY changed)
    Q_PROPERTY(bool showsCompany READ showsCompany NOTIFY changed)
public:
    static constexpr platform::Duration kSmartModeSettle{1500};
    static constexpr platform::Duration kShareSheetGap{300};
    static constexpr platform::Duration kDisconnectPause{500};

    explicit SettingsController(QObject *parent = nullptr);
    SettingsController(SettingsEnvironment env, platform::Scheduler *scheduler, QObject *parent = nullptr);
    ~SettingsController() override;

    int revision() const { return m_revision; }
    bool isActive() const;
    // The update row: shown while the updater has something to offer or to report.
    bool updateSectionVisible() const;
    QString updateRowValue() const;
    bool smartModeRowVisible() const;
    bool smartModeOn() const;
    bool smartModeCooldown() const { return m_smartModeCooldown; }
    bool transferRowVisible() const;
    bool subscriptionRowVisible() const;
    QString deviceIDText() const;
    bool keyInstalled() const;
    bool isDeletingKey() const { return m_isDeletingKey; }
    bool showDeleteKeyConfirm() const { return m_showDeleteKeyConfirm; }
    void setShowDeleteKeyConfirm(bool shown);
    bool speedTestRowVisible() const;
    bool shareRowVisible() const;
    bool telegramRowVisible() const;
    QString appVersion() const;
    bool netProfileRowVisible() const { return m_netProfileAccess; }
    QString openSheet() const { return m_openSheet; }
    QString shareURL() const;
    bool showsCompany() const { return m_env.showsCompany && m_env.showsCompany(); }

    // Screen shown or its tab made active; the main configuration arrived again.
    Q_INVOKABLE void handleAppear();
    Q_INVOKABLE void refreshFromMainConfig();
    Q_INVOKABLE void refreshNetProfileAccess();

    // A tap on the update row: the updater's next step for its state, or nothing.
    Q_INVOKABLE void handleUpdateRowTap();
    // The updater's state or postponed version changed.
    void updaterChanged() { bump(); }

    // The user flipped the Smart-mode switch.
    Q_INVOKABLE void smartModeToggled(bool on);
    void confirmSmartModeOff();
    void confirmSmartModeOffForever();
    void keepSmartMode();

    Q_INVOKABLE void requestDeleteKey();
    Q_INVOKABLE void confirmDeleteKey();
    QCoro::Task<> deleteVPNKey();

    Q_INVOKABLE void copyDeviceID();
    Q_INVOKABLE void toggleDeviceIDDisplay();

    Q_INVOKABLE void openShareOptions();
    Q_INVOKABLE void chooseQRCode();
    Q_INVOKABLE void chooseShareLink();
    Q_INVOKABLE void openTelegramChannel();
    Q_INVOKABLE void openNetProfileEditor();
    // "about", "logs", "speedTest", "transfer".
    Q_INVOKABLE void openPlainSheet(const QString &name);
    Q_INVOKABLE void sheetClosed(const QString &name);
    Q_INVOKABLE void reportSubscriptionScreen();
    // "privacy" or "terms": the service's page in the browser.
    Q_INVOKABLE void openSitePage(const QString &page);
    // Whether another module's screen is built into this program ("qrc:/..." address).
    Q_INVOKABLE static bool hasView(const QUrl &url);

signals:
    void changed();
    // The user chose the settings tab again while it was on screen.
    void scrollToTopRequested();

private:
    void bump();
    void runModeChange(bool smart);
    void closeShareOptionsThen(std::function<void()> next);
    void presentSmartModeDialog();

    SettingsEnvironment m_env;
    platform::Scheduler *m_scheduler = nullptr;
    std::optional<platform::Scheduler::TimerId> m_pendingShareStep;
    int m_revision = 0;
    std::optional<bool> m_smartModeShown; // the switch's position while a change runs
    bool m_smartModeCooldown = false;
    quint64 m_modeChangeGeneration = 0; // the newest mode change; only it ends the settle
    bool m_isDeletingKey = false;
    bool m_showDeleteKeyConfirm = false;
    bool m_showFullID = false;
    bool m_showShareButton = true;
    bool m_showMoveButton = false;
    bool m_netProfileAccess = false;
    QString m_openSheet;
};

} // namespace settings
