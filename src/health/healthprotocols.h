#pragma once

#include "health/healthtypes.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>

namespace api {
struct MainConfig;
}
namespace platform::netext {
enum class VPNStatus : int;
}

// The interfaces through which the health engine reaches its data sources and the tunnel owner,
// and through which the tunnel owner and the shell drive the engine. The lower subsystem owns the
// interface; the engine's own types and the tunnel control implement them.
namespace health {

// The tunnel's WireGuard statistics; none when no usable answer came within `timeoutMs`.
class TelemetrySource {
public:
    virtual ~TelemetrySource() = default;
    // The WireGuard telemetry of the running tunnel, within `timeoutMs`; none when it cannot be read
    // in time or `token` is cancelled first.
    virtual QCoro::Task<std::optional<WGSnapshot>> snapshot(qint64 timeoutMs,
                                                            platform::CancellationToken token = {}) = 0;
};

class ProbeRunner {
public:
    virtual ~ProbeRunner() = default;
    // HTTP requests over the default route (through the tunnel while it is up); true when one answered.
    virtual QCoro::Task<bool> tunnelProbe(QList<QUrl> urls, qint64 timeoutMs,
                                          platform::CancellationToken token = {}) = 0;
    // The same over one physical interface of `kind`, around the tunnel.
    virtual QCoro::Task<BypassProbeResult> bypassProbe(QList<QUrl> urls, qint64 timeoutMs, QStringList dns,
                                                       QMap<QString, QStringList> pins, ProbeInterfaceKind kind,
                                                       platform::CancellationToken token = {}) = 0;
};

class PhysicalPathSource {
public:
    virtual ~PhysicalPathSource() = default;
    virtual PhysicalPath currentSnapshot() const = 0;
    // Receives each changed path; empty to stop.
    virtual void setOnChange(std::function<void(const PhysicalPath &)> handler) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual QList<ProbeInterfaceKind> availableKinds() const = 0;
};

// What the engine needs of the tunnel owner.
class SmartStatusVPNHooks {
public:
    virtual ~SmartStatusVPNHooks() = default;
    virtual bool isTunnelConnected() const = 0;
    // The connection state the application shows is "connected" (it may lag behind the tunnel's).
    virtual bool isPublishedConnected() const = 0;
    virtual bool selfHealInProgress() const = 0;
    virtual bool isServerChangeInProgress() const = 0;
    virtual void setServerChangeInProgress(bool inProgress) = 0;
    virtual quint64 bytesReceived() const = 0;
    virtual platform::netext::VPNStatus lastRawStatus() const = 0;
    // The step at which the last silent restart failed ("precondition", "disconnect", "connect").
    virtual std::optional<QString> lastRepairFailStep() const = 0;
    // True when the tunnel came back connected.
    virtual QCoro::Task<bool> silentTunnelRestart(RepairToken token, qint64 startDelayMs, qint64 connectTimeoutMs) = 0;
    // Clears the held repair token, so a running repair stops at its next check.
    virtual void invalidateRepairToken() = 0;
    // Publishes the tunnel's real status after a repair.
    virtual void applyRealStatus() = 0;
};

// How the tunnel owner and the shell drive the engine.
class SmartStatusEngineHooks {
public:
    virtual ~SmartStatusEngineHooks() = default;
    virtual void onConnected(bool userInitiated) = 0;
    virtual void resetHealth(SmartStatusResetReason reason) = 0;
    virtual void onServerChangeFinished(bool success) = 0;
    virtual void onForeground() = 0;
    virtual void onBackground() = 0;
    virtual void applyMainConfig(const api::MainConfig &main, bool live) = 0;
    // The tunnel went down while this process watched; set at every disconnected transition.
    virtual void setSawDisconnectedInProcess(bool saw) = 0;

    // The engine of the process, once it has installed itself; none before.
    static SmartStatusEngineHooks *installed() { return s_installed; }
    static void install(SmartStatusEngineHooks *engine) { s_installed = engine; }

private:
    static inline SmartStatusEngineHooks *s_installed = nullptr;
};

} // namespace health
