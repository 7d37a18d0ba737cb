#pragma once

#include "api/models/smartstatusconfig.h"
#include "health/healthtypes.h"
#include "health/smartstatusdebug.h"
#include "health/smartstatuspolicy.h"
#include "health/smartstatusservices.h"
#include "platform/activity/processactivity.h"
#include "platform/tasks/cancellation.h"

#include <functional>
#include <memory>
#include <optional>

namespace health {

// The running verification window's open ends: its activity and its probe through the tunnel.
struct VerificationWindowContext {
    std::optional<platform::ProcessActivities::Id> activity;
    // The running tunnel probe, cancelled when the window ends.
    std::optional<platform::CancellationSource> probe;
};

// Everything the health engine knows between events: one record that the engine and its parts
// (verification window, diagnosis, silent repair, dialogs) read and write on the main thread.
struct SmartStatusState {
    // Expires when the engine goes away: every suspended task checks it when it resumes.
    std::shared_ptr<int> life = std::make_shared<int>(0);
    // Cycle tasks that have not returned yet (cancelled ones included).
    std::shared_ptr<int> liveCycles = std::make_shared<int>(0);

    // Published.
    SmartStatusHealth health = SmartStatusHealth::None;
    SmartStatusHealth lastStableHealth = SmartStatusHealth::None;
    std::optional<SmartStatusDiagnosis> diagnosis;
    std::optional<SmartStatusPolicy> policy;
    double refreshVerifiedAt = 0;
    bool homeVisible = true;

    // The cycle and its window.
    std::optional<platform::CancellationSource> cycleTask;
    int cycleID = 0;
    bool cycleRunning = false;
    std::shared_ptr<VerificationWindowContext> activeWindow;
    std::optional<platform::CancellationSource> netChangeTask;

    // The connection.
    bool userInitiated = false;
    bool coldStart = false;
    bool sawDisconnectedInProcess = false;
    bool suppressSuccessHaptic = false;
    bool successHapticFired = false;
    std::optional<SmartStatusStamp> networkChangedAt;
    std::optional<SmartStatusStamp> lastVerifiedAt;
    std::optional<SmartStatusStamp> lastSeenHs;
    std::optional<PhysicalPath> lastSeenPath;
    bool pathMonitorRunning = false;

    // Silent repair: the attempts spent on this connection.
    qint64 repairAttempt = 0;
    bool repairArmedByResume = false;
    std::optional<SmartStatusResetReason> pendingReset;

    // Diagnosis and its dialogs.
    std::optional<SmartStatusDiagnosis> lastDiagnosis;
    std::optional<Instant> lastDialogAt;
    int lastDialogClass = -1;
    bool pendingRecheckAfterServerChange = false;
    bool lastClockWrong = false;

    // Foreground and background.
    bool recheckOnResume = false;
    bool backgrounded = false;
    bool offScreen = false;
    int backgroundEpoch = 0;
    std::optional<Instant> backgroundEnteredAt;

    // The server's configuration and the debug override.
    std::optional<api::SmartStatusConfig> lastMainSmartStatusConfig;
    std::optional<DebugOverride> debug;
    SmartStatusDebugScenario nextDebugScenario = SmartStatusDebugScenario::Repair;
    bool debugIgnoredLogged = false;
};

// What the engine hands its parts: the record, the services, and the engine's own publishing of
// the values the views watch (it emits the change signals).
struct SmartStatusContext {
    SmartStatusState &state;
    SmartStatusServices &services;
    std::function<void(SmartStatusHealth)> setHealth;
    std::function<void(std::optional<SmartStatusDiagnosis>)> setDiagnosis;
};

} // namespace health
