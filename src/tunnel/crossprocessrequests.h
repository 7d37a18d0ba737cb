#pragma once

#include "platform/clock/clock.h"
#include "platform/tasks/lateronce.h"
#include "tunnel/darwinnotificationobserver.h"

#include <QObject>

#include <functional>
#include <memory>

namespace platform {
class KeyValueStore;
class DarwinNotifyCenter;
} // namespace platform

namespace tunnel {

// What the requests need; empty members take the process-wide instances.
struct CrossProcessRequestsEnvironment {
    platform::KeyValueStore *groupDefaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::DarwinNotifyCenter *darwinCenter = nullptr;
    // Starts the application's own disconnect.
    std::function<void()> disconnect;
};

// Requests that other processes of the same user make of the tunnel's owner: the widget's
// disconnect notification, the disconnect request left in the group suite (a flag and its time,
// honoured for 10 s, looked at when the suite's flag changes and once at start: an idle
// application never wakes up for it), and the notice of a tunnel stop made outside the
// application. Main thread.
class CrossProcessRequests : public QObject {
    Q_OBJECT
public:
    using Environment = CrossProcessRequestsEnvironment;

    static constexpr auto kWidgetDisconnectName = "com.Zelvane.disconnect.vpn";
    static constexpr auto kUserStopName = "com.velmora.macos.tunnel.userstop";
    static constexpr auto kShouldDisconnectKey = "shouldDisconnectVPN";
    static constexpr auto kDisconnectRequestTimeKey = "disconnectRequestTime";
    static constexpr auto kUserInitiatedStopKey = "routing.userInitiatedStop";
    static constexpr double kDisconnectRequestMaxAgeSecs = 10.0;
    static constexpr double kOwnStopGraceSecs = 5.0;

    // Starts listening at once.
    explicit CrossProcessRequests(Environment env, QObject *parent = nullptr);
    ~CrossProcessRequests() override;

    // Honours a fresh disconnect request of the group suite and clears the flag.
    void checkPendingDisconnectRequest();

    // A stop of the tunnel outside the application, unless it follows the application's own stop
    // within 5 s: the group suite remembers that the user stopped it. Needs no instance (group
    // suite, shared clock).
    static void handleUserStopNotification();
    // Tests only: forget the process-wide user-stop observer.
    static void resetProcessWideForTesting();

private:
    platform::KeyValueStore &group() const;
    platform::Clock &clock() const;

    Environment m_env;
    std::unique_ptr<DarwinNotificationObserver> m_widgetDisconnectObserver;
    // The request is checked on a later turn: its time is written next to its flag, possibly just
    // after it.
    platform::LaterOnce m_check{this, [this] { checkPendingDisconnectRequest(); }};
};

} // namespace tunnel
