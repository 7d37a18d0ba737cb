#pragma once

#include "platform/netext/netext.h"

#include <QString>

namespace platform {
class KeyValueStore;
}

// The server's switch for keeping the tunnel profile on key removal: the profile stays, with a
// marker configuration that carries no key, so the user's approval of the profile remains for the
// next installation. Every reading goes to the group suite afresh.
namespace tunnel::keysoftdelete {

inline constexpr auto kArmedKey = "app.keySoftDelete.armed";
inline constexpr auto kFailsKey = "app.keySoftDelete.fails";

// The level L: the stored integer while both master flags are true, else 0; negative counts as 0.
qint64 level(const platform::KeyValueStore &group);
bool isEnabled(const platform::KeyValueStore &group);
// 0 while soft delete is off; otherwise the debug integer, negative as 0.
qint64 debugMode(const platform::KeyValueStore &group);
// Installations that may fail while armed before the profile is rebuilt: L within 2...9.
qint64 failureThreshold(const platform::KeyValueStore &group);

// "nevpn", "posix", "cocoa" or "other".
QString errorDomainClass(const platform::netext::VPNError &error);
// Domain class, ":" and the code ("nevpn:4").
QString classifyTunnelError(const platform::netext::VPNError &error);
bool isConfigurationStale(const platform::netext::VPNError &error);

platform::netext::TunnelProviderProtocol makeSoftDeletedProtocol();
// A profile with no configuration text whose provider configuration says "softDeleted" = true.
bool isSoftDeleted(const platform::netext::ManagerPtr &manager);

} // namespace tunnel::keysoftdelete
