/*
 * Reads the soft-delete switch from the group store, names tunnel errors for logging, and builds
 * and recognises the keyless marker profile. The readings rest on level(): isEnabled() compares it
 * with 1, while debugMode() and failureThreshold() derive their numbers from it without caching.
 * makeSoftDeletedProtocol() and isSoftDeleted() are a pair and must agree on the "softDeleted"
 * entry.
 */
#include "tunnel/keysoftdelete.h"

#include "platform/defaults/keyvaluestore.h"
#include "tunnel/vpnviewmodel.h"

#include <algorithm>

namespace tunnel::keysoftdelete {

qint64 level(const platform::KeyValueStore &group)
{
    const bool ever = group.boolValue(QStringLiteral("iosFixes.everReceived")).value_or(false);
    const bool enabled = group.boolValue(QStringLiteral("iosFixes.iosFixedEnable")).value_or(false);
    // A flag that was never stored reads as false, so a stored level alone has no effect.
    if (!ever || !enabled) return 0;
    return qMax<qint64>(0, group.intValue(QStringLiteral("iosFixes.keySoftDelete")).value_or(0));
}

bool isEnabled(const platform::KeyValueStore &group)
{
    return level(group) >= 1;
}

qint64 debugMode(const platform::KeyValueStore &group)
{
    if (!isEnabled(group)) return 0;
    return qMax<qint64>(0, group.intValue(QStringLiteral("iosFixes.keySoftDeleteDebug")).value_or(0));
}

qint64 failureThreshold(const platform::KeyValueStore &group)
{
    // Level 1 gives 2, level 5 gives 5 and level 12 gives 9. Level 0 also gives 2, so this result
    // does not tell whether soft delete is on.
    return std::clamp<qint64>(level(group), 2, 9);
}

QString errorDomainClass(const platform::netext::VPNError &error)
{
    if (error.domain == QLatin1String("NEVPNErrorDomain")) return QStringLiteral("nevpn");
    if (error.domain == QLatin1String("NSPOSIXErrorDomain")) return QStringLiteral("posix");
    if (error.domain == QLatin1String("NSCocoaErrorDomain")) return QStringLiteral("cocoa");
    return QStringLiteral("other");
}

QString classifyTunnelError(const platform::netext::VPNError &error)
{
    return errorDomainClass(error) + QLatin1Char(':') + QString::number(error.code);
}

bool isConfigurationStale(const platform::netext::VPNError &error)
{
    return error.isVPNError(platform::netext::VPNError::ConfigurationStale);
}

platform::netext::TunnelProviderProtocol makeSoftDeletedProtocol()
{
    platform::netext::TunnelProviderProtocol p;
    p.providerBundleIdentifier = QString::fromLatin1(platform::netext::kProviderBundleIdentifier);
    p.serverAddress = QStringLiteral("Unspecified");
    p.providerConfiguration = {{QStringLiteral("softDeleted"), true}};
    return p;
}

bool isSoftDeleted(const platform::netext::ManagerPtr &manager)
{
    if (!manager || hasWgQuickConfig(manager) || !manager->protocolConfiguration) return false;
    const QVariant v = manager->protocolConfiguration->providerConfiguration.value(QStringLiteral("softDeleted"));
    // The type is checked first because toBool() would also accept a non-zero number or a text
    // such as "true".
    return v.typeId() == QMetaType::Bool && v.toBool();
}

} // namespace tunnel::keysoftdelete
