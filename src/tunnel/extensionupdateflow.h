#pragma once

#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "tunnel/connectionstate.h"
#include "tunnel/systemextensionmanager.h"
#include "tunnel/tunneloutcome.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace health {
class SmartStatusEngineHooks;
}
namespace platform {
class KeyValueStore;
}

namespace tunnel {

// What the flow needs; empty members take the process-wide instances.
struct ExtensionUpdateFlowEnvironment {
    platform::KeyValueStore *standardDefaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    SystemExtensionManager *systemExtensions = nullptr;
    // Major version of the running system (picks the approval instruction); none: the bundle facts.
    std::function<int()> osMajorVersion;
    std::function<void(SupportLog::Event, const QString &)> log;
    std::function<void(const TunnelOutcome &)> report;
    // The tunnel's owner.
    std::function<ConnectionState()> connectionState;
    std::function<bool()> hasTunnelProfile;
    std::function<QCoro::Task<ReconnectResult>()> reconnectIfActive;
    std::function<void(bool)> setServerChangeInProgress;
    std::function<health::SmartStatusEngineHooks *()> engine;
};

// The tunnel extension's activation and its launch-time update: publishes the extension's state,
// activates a missing or stale copy before a connect or an installation, and once at launch
// replaces an installed copy that differs from the bundled one (quietly with the tunnel off,
// through a reconnect with it on). Main thread.
class ExtensionUpdateFlow : public QObject {
    Q_OBJECT
public:
    using Environment = ExtensionUpdateFlowEnvironment;
    using Kind = SystemExtensionState::Kind;

    static constexpr auto kRefreshAttemptsPrefix = "sysext.refreshAttempts.";
    static constexpr platform::Duration kManagerLoadWait{3000};
    static constexpr platform::Duration kManagerLoadPoll{100};
    static constexpr platform::Duration kReconnectResultWait{12000};
    static constexpr platform::Duration kReconnectResultPoll{200};

    explicit ExtensionUpdateFlow(Environment env, QObject *parent = nullptr);

    SystemExtensionState state() const { return m_state; }
    void setState(const SystemExtensionState &state);

    // Activates the extension when the installed copy is missing or stale; false (and the reason
    // reported) when a connect or an installation must not go on.
    QCoro::Task<bool> ensureActive();
    // True when it has just seen a pending approval granted.
    QCoro::Task<bool> refreshState();
    // Once at launch: replaces an installed copy that differs from the bundled one, at most twice
    // per bundled version.
    QCoro::Task<> checkForUpdate();

signals:
    void stateChanged();

private:
    platform::KeyValueStore &standard() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    SystemExtensionManager &extensions() const;
    int osMajorVersion() const;
    void log(const QString &line) const;
    void report(const TunnelOutcome &outcome) const;

    QCoro::Task<SystemExtensionState> runActivation();
    QCoro::Task<> replaceWhileConnected(QString expected);
    QCoro::Task<> replaceQuietly();

    Environment m_env;
    SystemExtensionState m_state;
};

// The name of a state as the update log writes it: "unknown", "activating", "active",
// "needsApproval", "needsReboot", or "failed(\"<message>\")".
QString systemExtensionStateLogName(const SystemExtensionState &state);

} // namespace tunnel
