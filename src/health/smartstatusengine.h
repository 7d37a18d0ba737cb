#pragma once

#include "api/client/mainconfigreceivers.h"
#include "api/models/apiresponse.h"
#include "diagnostics/supportlog.h"
#include "health/healthprotocols.h"
#include "health/healthtypes.h"
#include "health/healthdiagnosis.h"
#include "health/healthdialogs.h"
#include "health/silentrepair.h"
#include "health/smartstatusdebug.h"
#include "health/smartstatuspolicy.h"
#include "health/smartstatusservices.h"
#include "health/smartstatusstate.h"
#include "health/verificationwindow.h"
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaydialog.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace health {

// The connection health engine. After every connect it runs one verification cycle at a time:
// windows that read the tunnel's counters and probe through it, a health value from their
// outcomes, a diagnosis around the tunnel when traffic does not flow, a silent restart when the
// fault is on our side, and a dialog when it is not. It keeps watching until the tunnel goes down
// or the engine is reset. Main thread; every task holds the engine weakly and is replaced, never
// duplicated. The engine runs the cycle and answers events; the verification window, the diagnosis,
// the silent repair and the dialogs are parts of their own, and all of them share one state record.
class SmartStatusEngine : public QObject, public SmartStatusEngineHooks, public api::MainConfigHealthReceiver {
    Q_OBJECT
    Q_PROPERTY(int health READ healthValue NOTIFY healthChanged)
    Q_PROPERTY(int diagnosis READ diagnosisValue NOTIFY diagnosisChanged)
    Q_PROPERTY(double refreshVerifiedAt READ refreshVerifiedAt NOTIFY refreshVerifiedAtChanged)
    Q_PROPERTY(bool homeVisible READ homeVisible WRITE setHomeVisible NOTIFY homeVisibleChanged)
    Q_PROPERTY(bool debugGestureEnabled READ debugGestureEnabled NOTIFY policyChanged)

public:
    using Deps = SmartStatusEngineDeps;

    static constexpr auto kActivityReason = VerificationWindow::kActivityReason;
    // The dialogs the engine removes together.
    static const QStringList &diagnosisDialogIDs() { return HealthDialogs::diagnosisDialogIDs(); }
    static constexpr auto kPreConnectNoInternetID = HealthDialogs::kPreConnectNoInternetID;
    static constexpr auto kClockDialogID = HealthDialogs::kClockDialogID;
    // A window outliving this much background time is abandoned.
    static constexpr platform::Duration kBackgroundExpiry = VerificationWindow::kBackgroundExpiry;
    static constexpr platform::Duration kDebugWait = VerificationWindow::kDebugWait;

    explicit SmartStatusEngine(Deps deps = {}, QObject *parent = nullptr);
    ~SmartStatusEngine() override;

    // The process's engine; built with the process-wide services on first use unless one was set.
    static SmartStatusEngine &shared();
    static void setShared(SmartStatusEngine *engine);

    // --- Published --------------------------------------------------------------------------------
    SmartStatusHealth health() const { return m_state.health; }
    std::optional<SmartStatusDiagnosis> diagnosis() const { return m_state.diagnosis; }
    const std::optional<SmartStatusPolicy> &policy() const { return m_state.policy; }
    // Continuous-clock seconds at the last visible successful refresh; 0 before.
    double refreshVerifiedAt() const { return m_state.refreshVerifiedAt; }
    bool homeVisible() const { return m_state.homeVisible; }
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
    void setSawDisconnectedInProcess(bool saw) override { m_state.sawDisconnectedInProcess = saw; }
    // The system clock was set, or the machine woke up.
    void clockChanged(const QString &reason);
    static constexpr auto kClockReasonServer = "сверка с сервером";
    static constexpr auto kClockReasonSystem = "время изменено в системе";

    // --- Dialogs --------------------------------------------------------------------------------------
    static ui::OverlayDialog preConnectNoInternetDialog(std::function<void()> onRetry)
    {
        return HealthDialogs::preConnectNoInternetDialog(std::move(onRetry));
    }
    static ui::OverlayDialog clockDialog(std::function<void()> onOpenSettings, std::function<void()> onRetry)
    {
        return HealthDialogs::clockDialog(std::move(onOpenSettings), std::move(onRetry));
    }
    static ui::OverlayDialog diagnosisDialog(SmartStatusDiagnosis diagnosis, const SmartStatusPolicy &policy,
                                             bool subscriptionExpired, std::function<void()> onChangeServer,
                                             std::function<void()> onRecheck, std::function<void()> onSubscription)
    {
        return HealthDialogs::diagnosisDialog(diagnosis, policy, subscriptionExpired, std::move(onChangeServer),
                                              std::move(onRecheck), std::move(onSubscription));
    }
    // Shows the no-internet dialog of a switch used without a network.
    void showPreConnectNoInternetDialog(std::function<void()> onRetry);
    // The dialog of the current problem again (a tap on the problem status).
    void reshowDiagnosisDialog();
    void recheckFromDialog();
    bool debugGestureEnabled() const;
    void showDebugTestMenu();

    // --- State for tests and the views --------------------------------------------------------------
    bool cycleRunning() const { return m_state.cycleRunning; }
    bool windowActive() const { return m_state.activeWindow != nullptr; }
    const std::optional<DebugOverride> &debugOverride() const { return m_state.debug; }
    qint64 repairAttempt() const { return m_state.repairAttempt; }
    bool recheckOnResume() const { return m_state.recheckOnResume; }
    bool backgrounded() const { return m_state.backgrounded; }
    SmartStatusHealth lastStableHealth() const { return m_state.lastStableHealth; }
    bool pathMonitorRunning() const { return m_state.pathMonitorRunning; }
    // Cycle tasks that have not returned yet (cancelled ones included).
    int liveCycles() const { return *m_state.liveCycles; }

signals:
    void healthChanged();
    void diagnosisChanged();
    void policyChanged();
    void refreshVerifiedAtChanged();
    void homeVisibleChanged();

private:
    int healthValue() const { return int(m_state.health); }
    int diagnosisValue() const { return m_state.diagnosis ? int(*m_state.diagnosis) : -1; }
    SmartStatusContext context();

    // State and cycle.
    void setHealth(SmartStatusHealth health);
    void setDiagnosis(std::optional<SmartStatusDiagnosis> diagnosis);
    void startCycle(bool userInitiated, bool keepAttempts, bool fresh, bool quiet, bool coldStart, bool resume);
    void cancelCycle();
    QCoro::Task<> runCycle(SmartStatusPolicy policy, bool fresh, bool quiet, bool resume,
                           platform::CancellationToken token);
    QCoro::Task<bool> waitWhileConnected(qint64 ms, platform::CancellationToken token);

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

    SmartStatusServices m_services;
    SmartStatusState m_state;
    HealthDialogs m_dialogs;
    VerificationWindow m_window;
    HealthDiagnosis m_diagnose;
    SilentRepair m_repair;
};

} // namespace health
