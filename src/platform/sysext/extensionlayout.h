#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Where the tunnel extension lives: the copy inside the application bundle and the installed
// (activated) copy that tunnel sessions start.
//
//   <bundle root>/Contents/Library/SystemExtensions/<identifier>.systemextension/
//       Contents/Info.plist              CFBundleIdentifier, CFBundleVersion, CFBundleShortVersionString
//       Contents/MacOS/velmora-tunnel-standin
//
// The installed copy has the same layout under <application support>/SystemExtensions/.
namespace platform::sysext {

inline constexpr auto kTunnelExtensionIdentifier = "com.velmora.macos.tunnel";
inline constexpr auto kExtensionExecutableName = "velmora-tunnel-standin";

// The application bundle: $VELMORA_BUNDLE_ROOT when set, otherwise the folder of the executable.
QString applicationBundleRoot();

QString bundledExtensionDirectory(const QString &bundleRoot,
                                  const QString &identifier = QString::fromLatin1(kTunnelExtensionIdentifier));
QString installedExtensionsRoot();
QString installedExtensionDirectory(const QString &identifier = QString::fromLatin1(kTunnelExtensionIdentifier));
// The executable that tunnel sessions start.
QString installedExtensionExecutable(const QString &identifier = QString::fromLatin1(kTunnelExtensionIdentifier));

QString infoPlistPath(const QString &extensionDirectory);
QString executablePath(const QString &extensionDirectory);

// The top-level dictionary of an XML property list: text, integer and Boolean values (integers as
// qint64). None when the file is missing or not such a property list.
std::optional<QVariantMap> readPropertyList(const QString &path);

} // namespace platform::sysext
