/*
 * Joins strings into the paths of an extension's bundled and installed copies, and parses flat XML
 * property lists into a map. The path functions build on each other: one gives the extension
 * folder, and infoPlistPath() or executablePath() extends either copy's folder in the same way.
 * None of them tests here that the path exists.
 */
#include "platform/sysext/extensionlayout.h"

#include "platform/paths/paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>

namespace platform::sysext {

QString applicationBundleRoot()
{
    const QString env = qEnvironmentVariable("VELMORA_BUNDLE_ROOT");
    // An empty value counts as unset, so the result never becomes a path that starts at the file
    // system root by accident.
    if (!env.isEmpty()) return env;
    return QCoreApplication::applicationDirPath();
}

QString bundledExtensionDirectory(const QString &bundleRoot, const QString &identifier)
{
    return bundleRoot + QStringLiteral("/Contents/Library/SystemExtensions/") + identifier +
           QStringLiteral(".systemextension");
}

QString installedExtensionsRoot()
{
    return platform::paths::applicationSupport() + QStringLiteral("/SystemExtensions");
}

QString installedExtensionDirectory(const QString &identifier)
{
    return installedExtensionsRoot() + u'/' + identifier + QStringLiteral(".systemextension");
}

QString installedExtensionExecutable(const QString &identifier)
{
    return executablePath(installedExtensionDirectory(identifier));
}

QString infoPlistPath(const QString &extensionDirectory)
{
    return extensionDirectory + QStringLiteral("/Contents/Info.plist");
}

QString executablePath(const QString &extensionDirectory)
{
    return extensionDirectory + QStringLiteral("/Contents/MacOS/") + QLatin1String(kExtensionExecutableName);
}

std::optional<QVariantMap> readPropertyList(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QXmlStreamReader xml(&f);
    QVariantMap out;
    // plist > dict > (key, value)*; nested containers are skipped.
    if (!xml.readNextStartElement() || xml.name() != u"plist") return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict") return std::nullopt;
    QString key;
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == u"key") {
            key = xml.readElementText();
            continue;
        }
        if (name == u"string")
            out.insert(key, xml.readElementText());
        else if (name == u"integer")
            out.insert(key, xml.readElementText().toLongLong());
        else if (name == u"true" || name == u"false") {
            out.insert(key, name == u"true");
            // readNextStartElement() returns false at an end tag, so the end of this empty element
            // must be consumed here, or the loop would stop and drop the keys after it.
            xml.skipCurrentElement();
        } else
            xml.skipCurrentElement();
        key.clear();
    }
    // Malformed XML ends the loop just as the closing dict tag does; this check tells them apart
    // and discards the partly filled map.
    if (xml.hasError()) return std::nullopt;
    return out;
}

} // namespace platform::sysext
