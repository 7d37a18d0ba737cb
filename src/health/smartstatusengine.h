#pragma once

#include "api/client/mainconfigreceivers.h"
#include "api/models/apiresponse.h"
#include "diagnostics/supportlog.h"
#include "health/healthprotocols.h"
#include "health/healthtypes.h"
#include "health/smartstatuspolicy.h"
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaydialog.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace api {
class DeviceClockCheck;
}
namespace platform {
class KeyValueStore;
class NotificationHub;
class ProcessActivities;
} // namespace platform

namespace health {

class SubscriptionCheck;
class DpiProbe;

// The scenarios a tester forces with the debug gesture, in the order the gesture walks them.
enum class SmartStatusDebugScenario {
    Repair,
    OurSide,
    Whitelist,
    NoInternet,
};
// "repair", "our_side", "whitelist", "no_internet".
QString word(SmartStatusDebugScenario scenario);
// Exact match of the word; none for any other text.
std::optional<SmartStatusDebugScenario> debugScenarioFromWord(const QString &text);

// Forced results for the coming windows and diagnoses (debug builds only).
struct DebugOverride {
    struct ProbePair {
        bool ru = false;
        bool foreign = false;
        bool operator==(const ProbePair &) const = default;
    };
    qint64 forceFailCount = 0;
    qint64 forceInconclusiveCount = 0;
    std::optional<ProbePair> probeOverride;
    std::optional<bool> tunnelProbeOverride;
    std::optional<SmartStatusDebugScenario> scenario;
    bool operator==(const DebugOverride &) const = default;

    // The server's debug block: negative counts read as 0, a probe pair only with both values, the
    // scenario word trimmed and lower-cased. None without a block.
    static std::optional<DebugOverride> fromConfig(const std::optional<api::SmartStatusDebugConfig> &config);
    // What one scenario forces (the scenario itself is used up).
    static DebugOverride armed(SmartStatusDebugScenario scenario, const SmartStatusPolicy &policy);
};

// Everything the engine talks to. Empty members take the process-wide service.
struct SmartStatusEngineDeps {
    // The tunnel owner; without one the tunnel counts as down.
    std::function<SmartStatusVPNHooks *()> vpn;
    TelemetrySource *telemetry = nullptr; // none: never any telemetry
    ProbeRunner *probes = nullptr;        // a NetProbe of the engine's own
    PhysicalPathSource *path = nullptr;   // a PhysicalPathMonitor of the engine's own
    const platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    platform::KeyValueStore *defaults = nullptr;      // standard
    platform::KeyValueStore *groupDefaults = nullptr; // the application group's
    // Whether the application is the active one (a focused window).
    std::function<bool()> appActive;
    // The main configuration last received (NetworkService's) and when it arrived.
    std::function<const std::optional<api::APIResponse> &()> currentResponse;
    std::function<std::optional<QDateTime>()> responseReceivedAt;
    SubscriptionCheck *subscription = nullptr;
    DpiProbe *dpi = nullptr;
    api::DeviceClockCheck *clockCheck = nullptr;
    platform::NotificationHub *hub = nullptr;
    platform::ProcessActivities *activities = nullptr;
    // Overlay requests; the shared overlay centre when empty.
    std::function<void(ui::OverlayDialog)> present;
    std::function<void(const QString &id)> dismissDialog;
    std::function<void(const QString &text)> toast;
    std::function<void(SupportLog::Event, const QString &)> log;
    std::function<void()> flushAppOpened;
    // Whether the server's debug block is honoured: in debug builds only.
    std::optional<bool> honourDebug;
};

// The connection health engine. After every connect it runs one verification cycle at a time:
// windows that read the tunnel's counters and probe through it, a health value from their
// outcomes, a diagnosis around the tunnel when traffic does not flow, a silent restart when the
// fault is on our side, and a dialog when it is not. It keeps watching until the tunnel goes down
// or the engine is reset. Main thread; every task holds the engine weakly and is replaced, never
// duplicated.
class SmartStatusEngine : public QObject, public SmartStatusEngineHooks, public api::MainConfigHealthReceiver {
    Q_OBJECT
    Q_PROPERTY(int health READ healthValue NOTIFY healthChanged)
    Q_PROPERTY(int diagnosis READ diagnosisValue NOTIFY diagnosisChanged)
    Q_PROPERTY(double refreshVerifiedAt READ refreshVerifiedAt NOTIFY refreshVerifiedAtChanged)
    Q_PROPERTY(bool homeVisible READ homeVisible WRITE setHomeVisible NOTIFY homeVisibleChanged)
    Q_PROPERTY(bool debugGestureEnabled READ debugGestureEnabled NOTIFY policyChanged)

public:
    using Deps = SmartStatusEngineDeps;

    static constexpr auto kActivityReason = "smartstatus.verify";
    // The dialogs the engine removes together.
    static const QStringList &diagnosisDialogIDs();
    static constexpr auto kPreConnectNoInternetID = "smart_status_pre_connect_no_internet";
    static constexpr auto kClockDialogID = "smart_status_clock";
    // A window outliving this much background time is abandoned.
    static constexpr platform::Duration kBackgroundExpiry{25000};
    static constexpr platform::Duration kDebugWait{1200};

    explicit SmartStatusEngine(Deps deps = {}, QObject *parent = nullptr);
    ~SmartStatusEngine() override;

    // The process's engine; built with the process-wide services on first use unless one was set.
    static SmartStatusEngine &shared();
    static void setShared(SmartStatusEngine *engine);

    // --- Published --------------------------------------------------------------------------------
    SmartStatusHealth health() const { return m_health; }
    std::optional<SmartStatusDiagnosis> diagnosis() const { return m_diagnosis; }
    const std::optional<SmartStatusPolicy> &policy() const { return m_policy; }
    // Continuous-clock seconds at the last visible successful refresh; 0 before.
    double refreshVerifiedAt() const { return m_refreshVerifiedAt; }
    bool homeVisible() const { return m_homeVisible; }
    void setHomeVisible(bool visible);
    // The caption of the current state ("" while the engine is off).
    QString statusText() const;
    // The caption of a verified refresh: the policy's text, else the default one.
    QString refreshOkText() const;

    // --- Physical network ---------------------------------------------------------------------------
    // The machine's own network path (the tunnel left out): the running monitor's, or a one-off
    // reading while none runs.
    PhysicalPath physicalPath() const;
    // The kinds of physical interface that have a usable path now.
    QList<ProbeInterfaceKind> physicalKinds() const;

    // --- Hooks of the tunnel owner, the shell and the API client ------------------------------------
    void onConnected(bool userInitiated) override;
    void resetHealth(SmartStatusResetReason reason) override;
    void onServerChangeFinished(bool success) override;
    void onForeground() override;
    void onBackground() override;
    void applyMainConfig(const api::MainConfig &main, bool live) override;
    void finishSubVerify(bool configLoaded) override;
    void setSawDisconnectedInProcess(bool saw) override { m_sawDisconnectedInProcess = saw; }
    // The system clock was set, or the machine woke up.
    void clockChanged(const QString &reason);
    static constexpr auto kClockReasonServer = "сверка с сервером";
    static constexpr auto kClockReasonSystem = "время изменено в системе";

    // --- Dialogs --------------------------------------------------------------------------------------
    static ui::OverlayDialog preConnectNoInternetDialog(std::function<void()> onRetry);
    static ui::OverlayDialog clockDialog(std::function<void()> onOpenSettings, std::function<void()> onRetry);
    static ui::OverlayDialog diagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy,
                                             bool subscriptionExpired, std::function<void()> onChangeServer,
                                             std::function<void()> onRecheck, std::function<void()> onSubscription);
    // Shows the no-internet dialog of a switch used without a network.
    void showPreConnectNoInternetDialog(std::function<void()> onRetry);
    // The dialog of the current problem again (a tap on the problem status).
    void reshowDiagnosisDialog();
    void recheckFromDialog();
    bool debugGestureEnabled() const;
    void showDebugTestMenu();

    // --- State for tests and the views --------------------------------------------------------------
    bool cycleRunning() const { return m_cycleRunning; }
    bool windowActive() const { return m_activeWindow != nullptr; }
    const std::optional<DebugOverride> &debugOverride() const { return m_debug; }
    qint64 repairAttempt() const { return m_repairAttempt; }
    bool recheckOnResume() const { return m_recheckOnResume; }
    bool backgrounded() const { return m_backgrounded; }
    SmartStatusHealth lastStableHealth() const { return m_lastStableHealth; }
    bool pathMonitorRunning() const { return m_pathMonitorRunning; }
    // Cycle tasks that have not returned yet (cancelled ones included).
    int liveCycles() const { return *m_liveCycles; }

signals:
    void healthChanged();
    void diagnosisChanged();
    void policyChanged();
    void refreshVerifiedAtChanged();
    void homeVisibleChanged();

private:
    struct WindowContext;
    struct ProbeSlot;

    int healthValue() const { return int(m_health); }
    int diagnosisValue() const { return m_diagnosis ? int(*m_diagnosis) : -1; }

    // State and cycle.
    void setHealth(SmartStatusHealth health);
    void setDiagnosis(std::optional<SmartStatusDiagnosis> diagnosis);
    void startCycle(bool userInitiated, bool keepAttempts, bool fresh, bool quiet, bool coldStart, bool resume);
    void cancelCycle();
    QCoro::Task<> runCycle(SmartStatusPolicy policy, bool fresh, bool quiet, bool resume,
                           platform::CancellationToken token);

    // Window.
    QCoro::Task<VerifyOutcome> verifyWindow(bool fresh, bool quiet, bool resume, const SmartStatusPolicy &policy,
                                            platform::CancellationToken token);
    std::optional<VerifyAbortReason> checkAbort(Instant lastTick, Instant maxGap) const;
    void endWindow(const std::shared_ptr<WindowContext> &window);
    void logVerifyFail(const QString &detail);

    // Diagnosis.
    QCoro::Task<bool> waitWhileConnected(qint64 ms, platform::CancellationToken token);
    QCoro::Task<std::optional<SmartStatusVerdict>> runDiagnosis(SmartStatusPolicy policy,
                                                                platform::CancellationToken token);
    QCoro::Task<SmartStatusVerdict> diagnose(SmartStatusPolicy policy, platform::CancellationToken token);
    void publishDiagnosis(const SmartStatusVerdict &verdict, const SmartStatusPolicy &policy);
    bool hasFreshHandshakeProof(const SmartStatusPolicy &policy) const;
    SmartStatusDiagnosis expiryChoice(const SmartStatusPolicy &policy) const;

    // Repair.
    QCoro::Task<bool> silentRepair(SmartStatusPolicy policy);

    // Promotion and verified handling.
    std::pair<VerifyOutcome, bool> promote(const VerifyOutcome &outcome) const;
    void markVerified(VerifyProof proof);

    // Policy and change events.
    void refreshPolicyFromResponse();
    void applyPolicy(const std::optional<SmartStatusPolicy> &policy, bool ccept, bool refreshOnly, bool changed);
    void startPathMonitor();
    void stopPathMonitor();
    void handlePhysicalPathChange(const PhysicalPath &path);
    void installClockObservers();
    std::optional<DebugOverride> debugFromPolicy(const SmartStatusPolicy &policy);

    // Dialogs.
    void presentDiagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy);
    void offerDiagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy);
    static bool dialogSwitch(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy);

    // Services.
    SmartStatusVPNHooks *vpn() const;
    PhysicalPathSource &pathSource() const;
    bool tunnelConnected() const;
    bool selfHealInProgress() const;
    bool serverChangeInProgress() const;
    bool appActive() const;
    const platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    platform::KeyValueStore &defaults() const;
    platform::KeyValueStore &groupDefaults() const;
    const std::optional<api::APIResponse> &currentResponse() const;
    SubscriptionCheck &subscription() const;
    DpiProbe &dpi() const;
    api::DeviceClockCheck &clockCheck() const;
    platform::NotificationHub &hub() const;
    platform::ProcessActivities &activities() const;
    void present(ui::OverlayDialog dialog);
    void dismissDialog(const QString &id);
    void toast(const QString &text);
    void log(SupportLog::Event event, const QString &message);
    void flushAppOpened();
    bool networkServiceActive() const;
    SmartStatusStamp nowStamp() const;
    Instant now() const;

    Deps m_deps;
    std::unique_ptr<ProbeRunner> m_ownProbes;
    std::unique_ptr<PhysicalPathSource> m_ownPath;
    // Expires when the engine goes away: every suspended task checks it when it resumes.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    std::shared_ptr<int> m_liveCycles = std::make_shared<int>(0);

    SmartStatusHealth m_health = SmartStatusHealth::None;
    double m_refreshVerifiedAt = 0;
    bool m_homeVisible = true;
    std::optional<SmartStatusDiagnosis> m_diagnosis;
    std::optional<SmartStatusPolicy> m_policy;
    std::optional<platform::CancellationSource> m_cycleTask;
    int m_cycleID = 0;
    bool m_cycleRunning = false;
    std::shared_ptr<WindowContext> m_activeWindow;
    qint64 m_repairAttempt = 0;
    bool m_recheckOnResume = false;
    bool m_backgrounded = false;
    bool m_offScreen = false;
    bool m_repairArmedByResume = false;
    int m_backgroundEpoch = 0;
    bool m_userInitiated = false;
    bool m_suppressSuccessHaptic = false;
    bool m_successHapticFired = false;
    bool m_coldStart = false;
    bool m_sawDisconnectedInProcess = false;
    std::optional<SmartStatusStamp> m_networkChangedAt;
    std::optional<SmartStatusStamp> m_lastVerifiedAt;
    std::optional<SmartStatusStamp> m_lastSeenHs;
    std::optional<SmartStatusDiagnosis> m_lastDiagnosis;
    std::optional<Instant> m_lastDialogAt;
    int m_lastDialogClass = -1;
    std::optional<SmartStatusResetReason> m_pendingReset;
    std::optional<PhysicalPath> m_lastSeenPath;
    std::optional<DebugOverride> m_debug;
    std::optional<api::SmartStatusConfig> m_lastMainSmartStatusConfig;
    bool m_pendingRecheckAfterServerChange = false;
    SmartStatusHealth m_lastStableHealth = SmartStatusHealth::None;
    std::optional<Instant> m_backgroundEnteredAt;
    std::optional<platform::CancellationSource> m_netChangeTask;
    bool m_pathMonitorRunning = false;
    SmartStatusDebugScenario m_nextDebugScenario = SmartStatusDebugScenario::Repair;
    bool m_lastClockWrong = false;
    bool m_debugIgnoredLogged = false;
};

} // namespace health
