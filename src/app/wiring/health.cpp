#include "app/wiring/appparts.h"

#include "api/client/mainconfigreceivers.h"
#include "app/tabrouter.h"
#include "app/vpnmanagertunnel.h"
#include "health/healthprotocols.h"
#include "health/smartstatusengine.h"
#include "platform/activity/clockchangewatcher.h"
#include "tunnel/tunneltelemetryreader.h"
#include "tunnel/vpnmanager.h"

namespace app {

namespace {

// The tunnel owner's telemetry reader, made when the engine first asks after the launch has made
// the tunnel owner.
class TelemetryOfTheTunnel final : public health::TelemetrySource {
public:
    explicit TelemetryOfTheTunnel(std::function<tunnel::VPNManager *()> manager) : m_manager(std::move(manager)) {}
    QCoro::Task<std::optional<health::WGSnapshot>> snapshot(qint64 timeoutMs,
                                                            platform::CancellationToken token = {}) override
    {
        if (!m_reader) {
            tunnel::VPNManager *manager = m_manager();
            if (!manager) co_return std::nullopt;
            m_reader = manager->makeTelemetryReader();
        }
        co_return co_await m_reader->snapshot(timeoutMs, token);
    }

private:
    std::function<tunnel::VPNManager *()> m_manager;
    std::unique_ptr<tunnel::TunnelTelemetryReader> m_reader;
};

} // namespace

void installHealth(AppParts &parts)
{
    // The connection health engine: the tunnel owner drives it through its hooks, the API client
    // hands it every main configuration, the shell its activity, the system its clock changes. It
    // reaches the tunnel once the launch has made the tunnel owner.
    const std::unique_ptr<VPNManagerTunnel> &tunnelPort = parts.tunnelPort;
    parts.telemetry = std::make_unique<TelemetryOfTheTunnel>(
        [&tunnelPort]() -> tunnel::VPNManager * { return tunnelPort ? &tunnel::VPNManager::shared() : nullptr; });
    health::SmartStatusEngine::Deps engineDeps;
    engineDeps.vpn = [&tunnelPort]() -> health::SmartStatusVPNHooks * {
        return tunnelPort ? &tunnel::VPNManager::shared() : nullptr;
    };
    engineDeps.telemetry = parts.telemetry.get();
    parts.smartStatus = std::make_unique<health::SmartStatusEngine>(engineDeps);
    health::SmartStatusEngine &smartStatus = *parts.smartStatus;
    health::SmartStatusEngine::setShared(&smartStatus);
    parts.healthEngine = &smartStatus;
    smartStatus.setHomeVisible(parts.router->activeTab() == TabRouter::Tab::Main);
    health::SmartStatusEngineHooks::install(&smartStatus);
    api::MainConfigReceivers::shared().health = &smartStatus;
    parts.clockChanges = std::make_unique<platform::ClockChangeWatcher>();
    QObject::connect(
        parts.clockChanges.get(), &platform::ClockChangeWatcher::clockChanged, &smartStatus,
        [&smartStatus] { smartStatus.clockChanged(QString::fromUtf8(health::SmartStatusEngine::kClockReasonSystem)); });
    if (!parts.clockChanges->start()) qInfo("clock changes are not reported on this system");
}

} // namespace app
