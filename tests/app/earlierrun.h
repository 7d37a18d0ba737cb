#pragma once

// What a launch of the real application finds when an earlier run of it has set up the tunnel:
// the profile holding the user's key, and the first run's one-time profile cleanup done.

#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"
#include "platform/netext/profilestore.h"

#include <QString>

inline bool saveEarlierRunProfile(const QString &wgQuickConfig)
{
    platform::netext::ProfileStore store(platform::netext::ProfileStore::defaultPath());
    platform::netext::StoredProfile profile;
    profile.localizedDescription = QStringLiteral("Velmora");
    profile.isEnabled = true;
    profile.protocolConfiguration =
        platform::netext::TunnelProviderProtocol{QString::fromLatin1(platform::netext::kProviderBundleIdentifier),
                                                 QStringLiteral("203.0.113.5"),
                                                 {{QStringLiteral("wgQuickConfig"), wgQuickConfig}}};
    if (!store.save(profile, nullptr)) return false;
    platform::KeyValueStore::standard().setBool(QStringLiteral("vpnProfileCleaned_3.0.11"), true);
    return true;
}
