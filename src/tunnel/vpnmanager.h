#pragma once

#include "diagnostics/statisticsmanager.h"
#include "diagnostics/supportlog.h"
#include "health/healthprotocols.h"
#include "health/healthtypes.h"
#include "api/client/mainconfigreceivers.h"
#include "home/connectionstate.h"
#include "platform/netext/netext.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/darwinnotificationobserver.h"
#include "tunnel/systemextensionmanager.h"
#include "tunnel/tunneltelemetryreader.h"
#include "tunnel/vpnviewmodel.h"
#include "ui/overlay/overlaydialog.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AnalyticsManager;

namespace health {
class SmartStatusEngineHooks;
}
namespace platform {
class DarwinNotifyCenter;
class NotificationHub;
} // namespace platform
namespace ui {
class OverlayCenter;
}

namespace tunnel {

// The collaborators. Members left empty take the process-wide instances (the tuning flags and the
// day stamp of IOSFixesFlags, the key address of the shared API client's main configuration);
// hooks of subsystems that are not there do nothing (a missing extension check lets the connect
// go ahead).
struct VPNManagerEnvironment {
    VPNEnvironment vpn; // the view model's; its clock, scheduler and group suite are also ours
    platform::KeyValueStore *standardDefaults = nullptr;
    platform::DarwinNotifyCenter *darwinCenter = nullptr;
    platform::NotificationHub *notifications = nullptr;
    StatisticsManager *statistics = nullptr;
    AnalyticsManager *analytics = nullptr;
    health::SmartStatusEngineHooks *engine = nullptr; // none: the installed engine, if any
    // The server's gated tuning integer under its full key ("iosFixes.selfHealMaxPerDay").
    std::function<qint64(const QString &key)> tuningFlag;
    // The local calendar day of a Unix time, "yyyy-mm-dd".
    std::function<QString(qint64 unixSeconds)> localDayStamp;
    // Makes sure the tunnel extension is active; false when a connect or install must not go on.
    std::function<QCoro::Task<bool>()> ensureSystemExtensionActive;
    // Pushes the GeoIP list to the extension when it has not got the current one.
    std::function<void()> pushGeoIPIfNeeded;
    // The obfuscation watch of one connection; ends when the token is cancelled.
    std::function<QCoro::Task<>(platform::CancellationToken)> obfuscationWatch;
    // The server address of the current main configuration ("keyIP").
    std::function<std::optional<QString>()> currentKeyIP;
    // The health ping; default: the ping on the profile's session.
    std::function<QCoro::Task<bool>()> checkExtensionHealth;
    std::function<void(SupportLog::Event, const QString &)> log;
    // The extension manager; none: the shared one.
    SystemExtensionManager *systemExtensions = nullptr;
    // The overlay presenter; none: the shared one.
    ui::OverlayCenter *overlays = nullptr;
    // The dialog shown when the reconnect after an extension update did not bring the tunnel
    // back; none: the factory installed with installReconnectFailedDialog(), else no dialog.
    std::function<ui::OverlayDialog(std::function<void()> onRetry)> reconnectFailedDialog;
    // Major version of the running system (picks the approval instruction); none: the bundle facts.
    std::function<int()> osMajorVersion;
};

// The one owner of the tunnel on the application's side. It turns the raw tunnel status into the
// published connection state and ties every change of state to statistics, the health engine,
// analytics and the post-connect health check; it connects, disconnects, reconnects and heals the
// tunnel, installs and removes the key, and answers disconnect requests of other processes of the
// same user. Main thread.
class VPNManager : public QObject,
                   public ::TrafficCounters,
                   public api::ActiveTunnelReconnector,
                   public health::SmartStatusVPNHooks {
    Q_OBJECT
    Q_PROPERTY(int connectionState READ connectionStateRaw NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY isConfiguredChanged)
    Q_PROPERTY(int systemExtensionStateKind READ systemExtensionStateKind NOTIFY systemExtensionStateChanged)
    Q_PROPERTY(QString systemExtensionMessage READ systemExtensionMessage NOTIFY systemExtensionStateChanged)

public:
    using Environment = VPNManagerEnvironment;

    static constexpr auto kVPNConnectionFailed = "VPNConnectionFailed";
    static constexpr auto kVPNExtensionCrashed = "VPNExtensionCrashed";
    static constexpr auto kWidgetDisconnectName = "com.Zelvane.disconnect.vpn";
    static constexpr auto kUserStopName = "com.velmora.macos.tunnel.userstop";
    static constexpr auto kShouldDisconnectKey = "shouldDisconnectVPN";
    static constexpr auto kDisconnectRequestTimeKey = "disconnectRequestTime";
    static constexpr auto kUserInitiatedStopKey = "routing.userInitiatedStop";
    static constexpr auto kUserIntentOnKey = "app.userIntentOn";
    static constexpr auto kSelfHealDayKey = "app.selfHealDay";
    static constexpr auto kSelfHealCountKey = "app.selfHealCount";
    static constexpr auto kSelfHealLastTsKey = "app.selfHealLastTs";
    static constexpr platform::Duration kInitialStateDelay{500};
    static constexpr platform::Duration kHealthCheckDelay{2000};
    static constexpr platform::Duration kDisconnectRequestPoll{1000};
    static constexpr platform::Duration kReconnectPoll{100};
    static constexpr int kSelfHealDailyCap = 9;
    static constexpr double kSelfHealMinGapSecs = 60.0;

    explicit VPNManager(Environment env = {}, QObject *parent = nullptr);
    ~VPNManager() override;

    // The process-wide manager, built with processEnvironment().
    static VPNManager &shared();
    // The hooks of the running application: the extension check, the GeoIP push and the
    // obfuscation watch of the shared manager, the extras snapshot, the server's tuning flags.
    static Environment processEnvironment();
    static void setShared(VPNManager *manager);

    // --- Published state ------------------------------------------------------------------------
    ConnectionState connectionState() const { return m_connectionState; }
    int connectionStateRaw() const { return int(m_connectionState); }
    bool isConfigured() const { return m_isConfigured; }
    VPNViewModel *vpnViewModel() const { return m_vpnViewModel; }
    SystemExtensionState systemExtensionState() const { return m_systemExtensionState; }
    // Written by the extension activation flow only.
    void setSystemExtensionState(const SystemExtensionState &state);
    platform::netext::VPNStatus lastRawStatus() const override { return m_lastRawStatus; }
    std::optional<QString> lastServerIP() const { return m_lastServerIP; }

    // --- Repair and server-change flags -----------------------------------------------------------
    bool selfHealInProgress() const override { return m_selfHealInProgress; }
    // Written by the repair hooks only: while true the status mapping is frozen.
    void setSelfHealInProgress(bool inProgress) { m_selfHealInProgress = inProgress; }
    std::optional<health::RepairToken> repairToken() const { return m_repairToken; }
    void setRepairToken(std::optional<health::RepairToken> token) { m_repairToken = std::move(token); }
    void invalidateRepairToken() override;
    std::optional<QString> lastRepairFailStep() const override { return m_lastRepairFailStep; }
    void setLastRepairFailStep(std::optional<QString> step) { m_lastRepairFailStep = std::move(step); }
    bool isServerChangeInProgress() const override { return m_isServerChangeInProgress; }
    void setServerChangeInProgress(bool inProgress) override { m_isServerChangeInProgress = inProgress; }
    // True when the last raw status is connected, else when the tunnel status is.
    bool isTunnelConnected() const override;
    // The status of the profile's session, or the view model's published status without a profile.
    platform::netext::VPNStatus tunnelStatus() const;

    // TrafficCounters, from the view model's counters.
    quint64 bytesReceived() const override;
    quint64 bytesSent() const override;

    // --- Status mapping -------------------------------------------------------------------------
    void handleRawStatus(platform::netext::VPNStatus status);
    void handleRawStatus(int raw) { handleRawStatus(platform::netext::VPNStatus(raw)); }
    // The mapping with the repair freeze lifted for one status.
    void handleRawStatusDuringRepair(platform::netext::VPNStatus status);
    void setConfigured(bool configured);

    // --- Profile facts --------------------------------------------------------------------------
    std::optional<QString> currentTunnelAddress() const;
    void refreshLastServerIP();
    bool isPermissionDenied() const;
    static QString normalizedWgQuickConfig(const QString &text);
    QString currentRoutingBackend() const;

    // --- Connect, disconnect, recovery ----------------------------------------------------------
    QCoro::Task<> connect(bool automatic);
    QCoro::Task<> disconnect();
    QCoro::Task<> reconnect();
    QCoro::Task<> reconnectIfActive() override;
    QCoro::Task<> selfHealIfNeeded();
    void handleConnectCompletion(std::optional<platform::netext::VPNError> error);
    static QString connectionErrorMessage(const platform::netext::VPNError &error);
    // The error a reconnect reports when the tunnel did not go down within its wait.
    static platform::netext::VPNError reconnectTimeoutError();

    // --- Cross-process requests -----------------------------------------------------------------
    void checkPendingDisconnectRequest();
    // A stop of the tunnel outside the application, unless it follows the application's own stop
    // within 5 s. Works without a manager (group suite, shared clock).
    static void handleUserStopNotification();
    // Tests only: forget the process-wide user-stop observer.
    static void resetProcessWideForTesting();

    // --- Key installation and removal -----------------------------------------------------------
    enum class SoftRemoveKind { Soft, NotFound, LoadFailed, Fallback, Noop };
    struct SoftRemoveOutcome {
        SoftRemoveKind kind = SoftRemoveKind::Noop;
        bool retried = false;                                   // soft, fallback
        bool listEmpty = false;                                 // notFound
        std::optional<platform::netext::VPNError> error;        // loadFailed: load error; fallback: save error
        std::optional<platform::netext::VPNError> removalError; // fallback
    };

    QCoro::Task<bool> installConfiguration(QString wgQuickConfig);
    QCoro::Task<bool> removeVPNConfiguration(QString reason);
    QCoro::Task<bool> checkConfigurationExists();
    bool softRemoveInFlight() const { return m_softRemoveInFlight; }

    // --- Silent repair (the health engine's hooks) ------------------------------------------------
    // Stops and starts the tunnel on behalf of the repair that owns `token`; true only when the
    // tunnel came back connected. The failed step is left in lastRepairFailStep().
    QCoro::Task<bool> silentTunnelRestart(health::RepairToken token, qint64 startDelayMs,
                                          qint64 connectTimeoutMs) override;
    // Publishes what the tunnel really is, also while a repair holds the mapping.
    void applyRealStatus() override;
    static constexpr qint64 kRepairDisconnectTimeoutMs = 3000;
    static constexpr platform::Duration kRepairPoll{100};

    // --- Telemetry and the obfuscation watch -------------------------------------------------------
    // A reader of the WireGuard telemetry of this manager's profile (the health engine's source).
    std::unique_ptr<TunnelTelemetryReader> makeTelemetryReader() const;
    // The obfuscation watch of one connection on this manager's profile.
    QCoro::Task<> runObfuscationWatch(platform::CancellationToken token);

    // --- Extras in the tunnel profile ---------------------------------------------------------------
    // Both write the current extras snapshot into the profile (nothing is saved when it already
    // holds it); two names for their two callers.
    QCoro::Task<bool> pushProviderExtras();
    QCoro::Task<bool> pushNetProfileToTunnel();

    // --- The tunnel extension --------------------------------------------------------------------
    int systemExtensionStateKind() const { return int(m_systemExtensionState.kind); }
    QString systemExtensionMessage() const { return m_systemExtensionState.message; }
    // Activates the extension when the installed copy is missing or stale; false (and the user
    // told why) when a connect or an installation must not go on.
    QCoro::Task<bool> ensureSystemExtensionActive();
    // True when it has just seen a pending approval granted.
    QCoro::Task<bool> refreshSystemExtensionState();
    // Once at launch: replaces an installed copy that differs from the bundled one, at most twice
    // per bundled version.
    QCoro::Task<> checkSystemExtensionUpdate();
    static constexpr auto kRefreshAttemptsPrefix = "sysext.refreshAttempts.";
    static constexpr auto kUpdateToastId = "sysext_update";
    static constexpr platform::Duration kManagerLoadWait{3000};
    static constexpr platform::Duration kManagerLoadPoll{100};
    static constexpr platform::Duration kReconnectResultWait{12000};
    static constexpr platform::Duration kReconnectResultPoll{200};
    static QString rebootInstruction();
    // The dialog factory for every manager without its own (the home screen installs it).
    static void installReconnectFailedDialog(std::function<ui::OverlayDialog(std::function<void()>)> factory);

signals:
    void connectionStateChanged();
    void isConfiguredChanged();
    void lastServerIPChanged();
    void systemExtensionStateChanged();

private:
    platform::KeyValueStore &standard() const;
    platform::KeyValueStore &group() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    platform::NotificationHub &notifications() const;
    StatisticsManager &statistics() const;
    AnalyticsManager &analytics() const;
    health::SmartStatusEngineHooks *engine() const;
    qint64 tuningFlag(const QString &key) const;
    QString localDayStamp(qint64 unixSeconds) const;
    std::optional<QString> currentKeyIP() const;
    void log(SupportLog::Event event, const QString &message) const;
    void track(const QMap<QString, QString> &parameters) const;

    void observeViewModelStatus();
    void vpnStatusDidChange(platform::netext::TunnelSession *session);
    void vpnConfigurationDidChange();
    void startAppGroupsCheckTimer();
    void scheduleAppGroupsCheck();
    void checkInitialState();
    void setConnectionState(ConnectionState state);
    void startPostConnectHealthCheck();
    void onHealthCheckResult(bool healthy);
    void restartObfuscationWatch();
    void cancelObfuscationWatch();
    void recheckConfiguration();
    void startTunnelAfterChecks();
    void turnOffForDisconnect();

    QCoro::Task<bool> waitForTunnelStatus(platform::netext::VPNStatus target, qint64 timeoutMs,
                                          health::RepairToken token);
    bool repairFailed(const QString &step);
    bool isTokenCurrent(const health::RepairToken &token) const { return m_repairToken == token; }

    SystemExtensionManager &systemExtensions() const;
    ui::OverlayCenter &overlays() const;
    int osMajorVersion() const;
    void postConnectionFailed(const QString &text);
    QCoro::Task<SystemExtensionState> runActivation();
    QCoro::Task<> replaceExtensionWhileConnected(QString installed, QString expected);
    QCoro::Task<> replaceExtensionQuietly(QString installed, QString expected);

    QCoro::Task<bool> installWithSoftDeleteBookkeeping(QString wgQuickConfig);
    QCoro::Task<bool> handleInstallFailure(QString wgQuickConfig);
    QCoro::Task<bool> softRemoveConfiguration(QString reason);
    QCoro::Task<SoftRemoveOutcome> writeSoftDeleteMarker(platform::netext::ManagerPtr manager, bool retried);
    QCoro::Task<bool> fullRemoval();
    void resetKeySoftDeleteCounters();
    void normalizeSoftDeleteMarker(platform::netext::ManagerPtr marker);
    void logKeyDelete(const QString &line) const;

    Environment m_env;

    ConnectionState m_connectionState = ConnectionState::Disconnected;
    bool m_isConfigured = false;
    SystemExtensionState m_systemExtensionState;
    VPNViewModel *m_vpnViewModel = nullptr;
    bool m_selfHealInProgress = false;
    std::optional<health::RepairToken> m_repairToken;
    std::optional<QString> m_lastRepairFailStep;
    bool m_isServerChangeInProgress = false;
    bool m_softRemoveInFlight = false;
    bool m_gateOffNormalizeInFlight = false;
    bool m_connectRequestedByUser = false;
    platform::netext::VPNStatus m_lastRawStatus = platform::netext::VPNStatus::Invalid;
    std::optional<QDateTime> m_connectionStartTime;
    std::optional<QString> m_lastServerIP;
    bool m_analyticsConnected = false;
    std::unique_ptr<platform::CancellationSource> m_obfsWatch;
    std::unique_ptr<DarwinNotificationObserver> m_widgetDisconnectObserver;
    platform::Scheduler::TimerId m_appGroupsCheckTimer = 0;
    platform::Scheduler::TimerId m_initialStateTimer = 0;
};

// The name of a state as the update log writes it: "unknown", "activating", "active",
// "needsApproval", "needsReboot", or "failed(\"<message>\")".
QString systemExtensionStateLogName(const SystemExtensionState &state);

} // namespace tunnel
