#pragma once

#include "diagnostics/supportlog.h"
#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/netext/netext.h"
#include "tunnel/tunneloutcome.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AnalyticsManager;

namespace platform {
class KeyValueStore;
}

namespace tunnel {

class TunnelStatusTracker;
class VPNViewModel;

// What connecting and recovering need. The pointers are required; empty hooks do nothing (a
// missing extension check lets the connect go ahead).
struct ConnectionControlEnvironment {
    TunnelStatusTracker *status = nullptr;
    VPNViewModel *vpn = nullptr;
    platform::KeyValueStore *standardDefaults = nullptr;
    platform::KeyValueStore *groupDefaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    AnalyticsManager *analytics = nullptr;
    // The server's gated tuning integer under its full key ("iosFixes.selfHealMaxPerDay").
    std::function<qint64(const QString &key)> tuningFlag;
    // The local calendar day of a Unix time, "yyyy-mm-dd".
    std::function<QString(qint64 unixSeconds)> localDayStamp;
    // The server address of the current main configuration ("keyIP").
    std::function<std::optional<QString>()> currentKeyIP;
    // Makes sure the tunnel extension is active; false when a connect must not go on.
    std::function<QCoro::Task<bool>()> ensureSystemExtensionActive;
    std::function<void(SupportLog::Event, const QString &)> log;
    // What the user should hear of.
    std::function<void(const TunnelOutcome &)> report;
};

// Connect, disconnect and recovery: the user's and the automatic connect, the reconnect with its
// bounded wait for the tunnel to go down, the daily-capped self-heal of a tunnel the user wanted
// on, and the health engine's silent restart. Reads and writes the published state through the
// status tracker. Main thread.
class ConnectionControl : public QObject {
    Q_OBJECT
public:
    using Environment = ConnectionControlEnvironment;

    static constexpr auto kUserIntentOnKey = "app.userIntentOn";
    static constexpr auto kSelfHealDayKey = "app.selfHealDay";
    static constexpr auto kSelfHealCountKey = "app.selfHealCount";
    static constexpr auto kSelfHealLastTsKey = "app.selfHealLastTs";
    static constexpr platform::Duration kReconnectPoll{100};
    static constexpr int kSelfHealDailyCap = 9;
    static constexpr double kSelfHealMinGapSecs = 60.0;
    static constexpr qint64 kRepairDisconnectTimeoutMs = 3000;
    static constexpr platform::Duration kRepairPoll{100};

    explicit ConnectionControl(Environment env, QObject *parent = nullptr);

    QCoro::Task<> connect(bool automatic);
    QCoro::Task<> disconnect();
    // The user's reconnect: a tunnel that would not go down is reported as a failed connect.
    QCoro::Task<> reconnect();
    // A new network profile from the service: reconnects a tunnel that is up or coming up.
    QCoro::Task<> reconnectIfActive();
    // The reconnect behind reconnectIfActive(), with its result for the caller to act on.
    QCoro::Task<ReconnectResult> reconnectIfActiveFor();
    QCoro::Task<> selfHealIfNeeded();
    void handleConnectCompletion(std::optional<platform::netext::VPNError> error);
    // The error a reconnect reports when the tunnel did not go down within its wait.
    static platform::netext::VPNError reconnectTimeoutError();

    // Stops and starts the tunnel on behalf of the repair that owns `token`; true only when the
    // tunnel came back connected. The failed step is left in the tracker's lastRepairFailStep().
    QCoro::Task<bool> silentTunnelRestart(health::RepairToken token, qint64 startDelayMs, qint64 connectTimeoutMs);
    // Publishes what the tunnel really is, also while a repair holds the mapping.
    void applyRealStatus();

private:
    qint64 tuningFlag(const QString &key) const;
    void track(const QMap<QString, QString> &parameters) const;
    void log(SupportLog::Event event, const QString &message) const;
    void startTunnelAfterChecks();
    QCoro::Task<ReconnectResult> restartTunnel();
    QCoro::Task<bool> waitForTunnelStatus(platform::netext::VPNStatus target, qint64 timeoutMs,
                                          health::RepairToken token);
    bool repairFailed(const QString &step);

    Environment m_env;
};

} // namespace tunnel
