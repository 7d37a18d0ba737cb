#pragma once

#include <functional>

class QObject;

namespace platform {
class KeyValueStore;
}
namespace platform::netext {
class NetworkExtension;
}

namespace home {

// Settles a stop of the tunnel that the user made outside the application: while the shared flag
// "routing.userInitiatedStop" is set, connect-on-demand is turned off in the application's tunnel
// profile so that the system does not start the tunnel again by itself. The flag is cleared once
// the profile is saved, or when there is no profile or on-demand is off already; after a failed
// load or save it stays set, and the next activation tries again. Returns at once; `done` (when
// given) runs on `context`'s thread when the work is over. Nothing runs after `context` is gone.
struct UserStopEnvironment {
    platform::KeyValueStore *group = nullptr;              // the shared group store when none
    platform::netext::NetworkExtension *network = nullptr; // the shared layer when none
};
void reconcileUserInitiatedStop(QObject *context, UserStopEnvironment env = {}, std::function<void()> done = {});

} // namespace home
