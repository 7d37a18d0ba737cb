/*
 * Creates the profile cleanup with a callback to the tunnel owner, so that ensureTunnel() is
 * called when the cleanup asks, not during wiring.
 */
#include "app/wiring/appparts.h"

#include "app/profilecleanup.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"

namespace app {

void installTunnel(AppParts &parts)
{
    parts.cleanup = std::make_unique<ProfileCleanup>(platform::netext::NetworkExtension::shared(),
                                                     platform::KeyValueStore::standard(),
                                                     [&parts] { return &parts.ensureTunnel(); });
}

} // namespace app
