#pragma once

#include "api/models/apiresponse.h"
#include "diagnostics/supportlog.h"
#include "health/healthprotocols.h"
#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "ui/overlay/overlaydialog.h"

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

// The engine's services: what the deps name, else the process-wide service (a probe runner and a
// path monitor of its own where none is given).
class SmartStatusServices {
public:
    explicit SmartStatusServices(SmartStatusEngineDeps deps);
    ~SmartStatusServices();

    SmartStatusVPNHooks *vpn() const;
    bool tunnelConnected() const;
    bool selfHealInProgress() const;
    bool serverChangeInProgress() const;
    bool appActive() const;
    TelemetrySource *telemetry() const { return m_deps.telemetry; }
    ProbeRunner *probes() const;
    PhysicalPathSource &pathSource() const;
    const platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    platform::KeyValueStore &defaults() const;
    platform::KeyValueStore &groupDefaults() const;
    const std::optional<api::APIResponse> &currentResponse() const;
    std::optional<QDateTime> responseReceivedAt() const;
    SubscriptionCheck &subscription() const;
    DpiProbe &dpi() const;
    api::DeviceClockCheck &clockCheck() const;
    platform::NotificationHub &hub() const;
    platform::ProcessActivities &activities() const;
    void present(ui::OverlayDialog dialog);
    void dismissDialog(const QString &id);
    void toast(const QString &text);
    void log(SupportLog::Event event, const QString &message);
    // Sends the pending "app opened" event, unless the main configuration's `isActive` holds.
    void flushAppOpened();
    bool networkServiceActive() const;
    // Whether the server's debug block is honoured.
    bool honourDebug() const;
    SmartStatusStamp nowStamp() const;
    Instant now() const;

private:
    SmartStatusEngineDeps m_deps;
    std::unique_ptr<ProbeRunner> m_ownProbes;
    std::unique_ptr<PhysicalPathSource> m_ownPath;
};

} // namespace health
