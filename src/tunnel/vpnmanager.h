#pragma once

#include "diagnostics/statisticsmanager.h"
#include "diagnostics/supportlog.h"
#include "health/healthprotocols.h"
#include "health/healthtypes.h"
#include "api/client/mainconfigreceivers.h"
#include "platform/netext/netext.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/connectioncontrol.h"
#include "tunnel/connectionstate.h"
#include "tunnel/crossprocessrequests.h"
#include "tunnel/extensionupdateflow.h"
#include "tunnel/keyinstallation.h"
#include "tunnel/systemextensionmanager.h"
#include "tunnel/tunneloutcome.h"
#include "tunnel/tunnelstatustracker.h"
#include "tunnel/tunneltelemetryreader.h"
#include "tunnel/vpnviewmodel.h"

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

namespace tunnel {

// The collaborators. Members left empty take the process-wide instances (the tuning flags and the
// day stamp of IOSFixesFlags, the key address of the shared API client's main configuration);
// hooks of subsystems that are not there do nothing (a missing extension check lets the connect
// go ahead).
struct VPNManagerEnvironment {
    VPNEnvironment vpn; // the view model's; its clock, scheduler and group suite are also ours
    platform::KeyValueStore *standardDefaults = nullptr;
    platform::DarwinNotifyCenter *darwinCenter = nullptr;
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
    // Receives what the user should hear of, before the outcomeReported() signal carries it.
    std::function<void(const TunnelOutcome &)> report;
    // Major version of the running system (picks the approval instruction); none: the bundle facts.
    std::function<int()> osMajorVersion;
};

// The one owner of the tunnel on the application's side, and the facade of its parts, each with
// one job: TunnelStatusTracker (status and published state), ConnectionControl (connect,
// disconnect, reconnect, self-heal, the silent repair), KeyInstallation (the key in the profile,
// soft delete), ExtensionUpdateFlow (the extension's activation and launch-time update),
// CrossProcessRequests (disconnect requests of other processes of the same user). It decides
// nothing the user sees: what they should hear of goes out as outcomeReported(). Main thread.
class VPNManager : public QObject,
                   public ::TrafficCounters,
                   public api::ActiveTunnelReconnector,
                   public health::SmartStatusVPNHooks {
    Q_OBJECT
    Q_PROPERTY(connection::ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY isConfiguredChanged)
    Q_PROPERTY(tunnel::SystemExtensionState::Kind systemExtensionStateKind READ systemExtensionStateKind NOTIFY
                   systemExtensionStateChanged)
    Q_PROPERTY(QString systemExtensionMessage READ systemExtensionMessage NOTIFY systemExtensionStateChanged)

public:
    using Environment = VPNManagerEnvironment;

    static constexpr auto kWidgetDisconnectName = CrossProcessRequests::kWidgetDisconnectName;
    static constexpr auto kUserStopName = CrossProcessRequests::kUserStopName;
    static constexpr auto kShouldDisconnectKey = CrossProcessRequests::kShouldDisconnectKey;
    static constexpr auto kDisconnectRequestTimeKey = CrossProcessRequests::kDisconnectRequestTimeKey;
    static constexpr auto kUserInitiatedStopKey = CrossProcessRequests::kUserInitiatedStopKey;
    static constexpr auto kUserIntentOnKey = ConnectionControl::kUserIntentOnKey;
    static constexpr auto kSelfHealDayKey = ConnectionControl::kSelfHealDayKey;
    static constexpr auto kSelfHealCountKey = ConnectionControl::kSelfHealCountKey;
    static constexpr auto kSelfHealLastTsKey = ConnectionControl::kSelfHealLastTsKey;
    static constexpr platform::Duration kInitialStateDelay = TunnelStatusTracker::kInitialStateDelay;
    static constexpr platform::Duration kHealthCheckDelay = TunnelStatusTracker::kHealthCheckDelay;
    static constexpr platform::Duration kReconnectPoll = ConnectionControl::kReconnectPoll;
    static constexpr int kSelfHealDailyCap = ConnectionControl::kSelfHealDailyCap;
    static constexpr double kSelfHealMinGapSecs = ConnectionControl::kSelfHealMinGapSecs;

    explicit VPNManager(Environment env = {}, QObject *parent = nullptr);
    ~VPNManager() override;

    // The process-wide manager, built with processEnvironment().
    static VPNManager &shared();
    // The hooks of the running application: the extension check, the GeoIP push and the
    // obfuscation watch of the shared manager, the extras snapshot, the server's tuning flags.
    static Environment processEnvironment();
    static void setShared(VPNManager *manager);
    // Where the process-wide manager's outcomes go (the home side's presenter installs itself).
    static void installOutcomeReceiver(std::function<void(const TunnelOutcome &)> receiver);

    // --- Published state ------------------------------------------------------------------------
    ConnectionState connectionState() const { return m_status->connectionState(); }
    int connectionStateRaw() const { return int(connectionState()); }
    bool isConfigured() const { return m_status->isConfigured(); }
    VPNViewModel *vpnViewModel() const { return m_vpnViewModel; }
    SystemExtensionState systemExtensionState() const { return m_extensionFlow->state(); }
    // Written by the extension activation flow only.
    void setSystemExtensionState(const SystemExtensionState &state);
    platform::netext::VPNStatus lastRawStatus() const override { return m_status->lastRawStatus(); }
    std::optional<QString> lastServerIP() const { return m_status->lastServerIP(); }

    // --- Repair and server-change flags -----------------------------------------------------------
    bool selfHealInProgress() const override { return m_status->selfHealInProgress(); }
    // Written by the repair hooks only: while true the status mapping is frozen.
    void setSelfHealInProgress(bool inProgress) { m_status->setSelfHealInProgress(inProgress); }
    std::optional<health::RepairToken> repairToken() const { return m_status->repairToken(); }
    void setRepairToken(std::optional<health::RepairToken> token) { m_status->setRepairToken(std::move(token)); }
    void invalidateRepairToken() override { m_status->setRepairToken(std::nullopt); }
    std::optional<QString> lastRepairFailStep() const override { return m_status->lastRepairFailStep(); }
    void setLastRepairFailStep(std::optional<QString> step) { m_status->setLastRepairFailStep(std::move(step)); }
    bool isServerChangeInProgress() const override { return m_status->isServerChangeInProgress(); }
    void setServerChangeInProgress(bool inProgress) override { m_status->setServerChangeInProgress(inProgress); }
    // True when the last raw status is connected, else when the tunnel status is.
    bool isTunnelConnected() const override { return m_status->isTunnelConnected(); }
    bool isPublishedConnected() const override { return connectionState() == ConnectionState::Connected; }
    // The status of the profile's session, or the view model's published status without a profile.
    platform::netext::VPNStatus tunnelStatus() const { return m_status->tunnelStatus(); }

    // TrafficCounters, from the view model's counters.
    quint64 bytesReceived() const override;
    quint64 bytesSent() const override;

    // --- Status mapping -------------------------------------------------------------------------
    void handleRawStatus(platform::netext::VPNStatus status) { m_status->handleRawStatus(status); }
    void handleRawStatus(int raw) { handleRawStatus(platform::netext::VPNStatus(raw)); }
    // The mapping with the repair freeze lifted for one status.
    void handleRawStatusDuringRepair(platform::netext::VPNStatus status)
    {
        m_status->handleRawStatusDuringRepair(status);
    }
    void setConfigured(bool configured) { m_status->setConfigured(configured); }

    // --- Profile facts --------------------------------------------------------------------------
    std::optional<QString> currentTunnelAddress() const { return m_status->currentTunnelAddress(); }
    void refreshLastServerIP() { m_status->refreshLastServerIP(); }
    bool isPermissionDenied() const { return m_status->isPermissionDenied(); }
    static QString normalizedWgQuickConfig(const QString &text);
    QString currentRoutingBackend() const { return m_status->currentRoutingBackend(); }

    // --- Connect, disconnect, recovery ----------------------------------------------------------
    QCoro::Task<> connect(bool automatic);
    QCoro::Task<> disconnect();
    QCoro::Task<> reconnect();
    QCoro::Task<> reconnectIfActive() override;
    QCoro::Task<> selfHealIfNeeded();
    // The reconnect behind reconnectIfActive(), with its result for the caller to act on.
    QCoro::Task<ReconnectResult> reconnectIfActiveFor();
    void handleConnectCompletion(std::optional<platform::netext::VPNError> error)
    {
        m_control->handleConnectCompletion(std::move(error));
    }
    // The error a reconnect reports when the tunnel did not go down within its wait.
    static platform::netext::VPNError reconnectTimeoutError() { return ConnectionControl::reconnectTimeoutError(); }

    // --- Cross-process requests -----------------------------------------------------------------
    void checkPendingDisconnectRequest();
    // A stop of the tunnel outside the application, unless it follows the application's own stop
    // within 5 s. Works without a manager (group suite, shared clock).
    static void handleUserStopNotification() { CrossProcessRequests::handleUserStopNotification(); }
    // Tests only: forget the process-wide user-stop observer.
    static void resetProcessWideForTesting() { CrossProcessRequests::resetProcessWideForTesting(); }

    // --- Key installation and removal -----------------------------------------------------------
    using SoftRemoveKind = KeyInstallation::SoftRemoveKind;
    using SoftRemoveOutcome = KeyInstallation::SoftRemoveOutcome;

    QCoro::Task<bool> installConfiguration(QString wgQuickConfig);
    QCoro::Task<bool> removeVPNConfiguration(QString reason);
    QCoro::Task<bool> checkConfigurationExists();
    // The installed profile's wg-quick text and its server address; none when loading fails, there
    // is no profile, it is soft-deleted or the value is missing or empty.
    QCoro::Task<std::optional<QString>> installedConfiguration();
    QCoro::Task<std::optional<QString>> installedServerAddress();
    bool softRemoveInFlight() const { return m_keys->softRemoveInFlight(); }

    // --- Silent repair (the health engine's hooks) ------------------------------------------------
    // Stops and starts the tunnel on behalf of the repair that owns `token`; true only when the
    // tunnel came back connected. The failed step is left in lastRepairFailStep().
    QCoro::Task<bool> silentTunnelRestart(health::RepairToken token, qint64 startDelayMs,
                                          qint64 connectTimeoutMs) override;
    // Publishes what the tunnel really is, also while a repair holds the mapping.
    void applyRealStatus() override { m_control->applyRealStatus(); }
    static constexpr qint64 kRepairDisconnectTimeoutMs = ConnectionControl::kRepairDisconnectTimeoutMs;
    static constexpr platform::Duration kRepairPoll = ConnectionControl::kRepairPoll;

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
    SystemExtensionState::Kind systemExtensionStateKind() const { return systemExtensionState().kind; }
    QString systemExtensionMessage() const { return systemExtensionState().message; }
    // Activates the extension when the installed copy is missing or stale; false (and the user
    // told why) when a connect or an installation must not go on.
    QCoro::Task<bool> ensureSystemExtensionActive();
    // True when it has just seen a pending approval granted.
    QCoro::Task<bool> refreshSystemExtensionState();
    // Once at launch: replaces an installed copy that differs from the bundled one, at most twice
    // per bundled version.
    QCoro::Task<> checkSystemExtensionUpdate();
    static constexpr auto kRefreshAttemptsPrefix = ExtensionUpdateFlow::kRefreshAttemptsPrefix;

signals:
    void connectionStateChanged();
    void isConfiguredChanged();
    void lastServerIPChanged();
    void systemExtensionStateChanged();
    // Something the user should hear of; the home side's presenter words and shows it.
    void outcomeReported(const tunnel::TunnelOutcome &outcome);

private:
    platform::KeyValueStore &standard() const;
    platform::KeyValueStore &group() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    StatisticsManager &statistics() const;
    AnalyticsManager &analytics() const;
    health::SmartStatusEngineHooks *engine() const;
    qint64 tuningFlag(const QString &key) const;
    QString localDayStamp(qint64 unixSeconds) const;
    std::optional<QString> currentKeyIP() const;
    void log(SupportLog::Event event, const QString &message) const;

    void report(const TunnelOutcome &outcome);

    Environment m_env;
    VPNViewModel *m_vpnViewModel = nullptr;
    TunnelStatusTracker *m_status = nullptr;
    ConnectionControl *m_control = nullptr;
    KeyInstallation *m_keys = nullptr;
    ExtensionUpdateFlow *m_extensionFlow = nullptr;
    CrossProcessRequests *m_requests = nullptr;
};

} // namespace tunnel
