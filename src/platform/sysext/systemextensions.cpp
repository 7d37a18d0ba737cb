/*
 * Answers requests about an extension by reading and replacing folders on disk. Each submit queues
 * its work on the request object's event loop, and the outcome goes to the delegate from there. An
 * activation checks the bundled copy, asks the delegate if a readable copy is already installed,
 * then builds the new copy in a staging folder and renames it into place. A properties request
 * only reads the installed copy.
 */
#include "platform/sysext/systemextensions.h"

#include "platform/paths/paths.h"
#include "platform/sysext/extensionlayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

namespace platform::sysext {

namespace {

// Not owned: setShared() replaces the pointer without deleting the previous object, and after a
// null the next shared() creates a new default one. There is no lock around it.
SystemExtensions *g_sharedSystemExtensions = nullptr;

// Delegate calls never run inside the submit.
void later(QObject *context, std::function<void()> fn)
{
    // With `context` as the receiver, Qt drops the call if that object is destroyed first, so
    // lambdas may capture its `this`; the delegate then gets no answer.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

bool copyPrivate(const QString &from, const QString &to, QFileDevice::Permissions perms)
{
    // QFile::copy() refuses to overwrite an existing file. It also carries over the source's
    // permissions, so the private ones are set after it.
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, perms);
}

// Copies the bundled extension into a fresh folder next to the installed one and swaps it in. The
// failure texts are the user's: the tunnel shows them as they are.
std::optional<QString> install(const QString &bundledDir, const QString &installedDir)
{
    // Staging and old folders are siblings of the installed one, so the swap is made of renames
    // within one parent folder rather than copies.
    const QString root = QFileInfo(installedDir).absolutePath();
    if (!platform::paths::ensurePrivateDir(root)) return QStringLiteral("Не удалось создать папку расширений");
    const QString staging = root + QStringLiteral("/.staging-") + QUuid::createUuid().toString(QUuid::Id128);
    auto fail = [&](const QString &why) {
        QDir(staging).removeRecursively();
        return std::optional<QString>(why);
    };
    if (!platform::paths::ensurePrivateDir(staging + QStringLiteral("/Contents/MacOS")))
        return fail(QStringLiteral("Не удалось подготовить папку для расширения"));
    // Just Info.plist and the executable are carried over; other files in the bundled folder are
    // not installed.
    if (!copyPrivate(infoPlistPath(bundledDir), infoPlistPath(staging),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("Не удалось скопировать описание расширения"));
    if (!copyPrivate(executablePath(bundledDir), executablePath(staging),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return fail(QStringLiteral("Не удалось скопировать программу расширения"));
    // A directory cannot be renamed onto an existing one, so the installed copy first moves aside
    // under a unique name. It is deleted only once the new copy is in place, and goes back if the
    // second rename fails.
    const QString old = root + QStringLiteral("/.old-") + QUuid::createUuid().toString(QUuid::Id128);
    const bool hadOld = QFileInfo::exists(installedDir);
    if (hadOld && !QDir().rename(installedDir, old))
        return fail(QStringLiteral("Не удалось заменить установленное расширение"));
    if (!QDir().rename(staging, installedDir)) {
        if (hadOld) QDir().rename(old, installedDir);
        return fail(QStringLiteral("Не удалось установить расширение"));
    }
    if (hadOld) QDir(old).removeRecursively();
    return std::nullopt;
}

} // namespace

SystemExtensions &SystemExtensions::shared()
{
    if (!g_sharedSystemExtensions) g_sharedSystemExtensions = new LinuxSystemExtensions;
    return *g_sharedSystemExtensions;
}

void SystemExtensions::setShared(SystemExtensions *instance)
{
    g_sharedSystemExtensions = instance;
}

std::optional<ExtensionProperties> readExtensionProperties(const QString &extensionDirectory)
{
    const auto plist = readPropertyList(infoPlistPath(extensionDirectory));
    if (!plist) return std::nullopt;
    const QVariant version = plist->value(QStringLiteral("CFBundleVersion"));
    // The version must be a string element: <string>12</string> gives "12", while
    // <integer>12</integer> is read as a qint64 and rejected. The other two texts are optional and
    // become empty when absent.
    if (version.typeId() != QMetaType::QString) return std::nullopt;
    ExtensionProperties p;
    p.bundleIdentifier = plist->value(QStringLiteral("CFBundleIdentifier")).toString();
    p.bundleVersion = version.toString();
    p.bundleShortVersion = plist->value(QStringLiteral("CFBundleShortVersionString")).toString();
    return p;
}

LinuxSystemExtensions::LinuxSystemExtensions(QString bundleRoot)
    : m_bundleRoot(bundleRoot.isEmpty() ? applicationBundleRoot() : std::move(bundleRoot))
{
}

void LinuxSystemExtensions::submitPropertiesRequest(const QString &identifier,
                                                    std::shared_ptr<RequestDelegate> delegate)
{
    later(this, [identifier, delegate] {
        const QString dir = installedExtensionDirectory(identifier);
        // No folder means nothing is installed, which is a successful empty answer; a folder whose
        // properties cannot be read is a failure instead.
        if (!QFileInfo::exists(dir)) {
            delegate->requestFoundProperties({});
            return;
        }
        const auto props = readExtensionProperties(dir);
        if (!props) {
            delegate->requestDidFail(
                {SystemExtensionError::Unknown, QStringLiteral("Установленное расширение повреждено")});
            return;
        }
        delegate->requestFoundProperties({*props});
    });
}

void LinuxSystemExtensions::submitActivationRequest(const QString &identifier,
                                                    std::shared_ptr<RequestDelegate> delegate)
{
    later(this, [this, identifier, delegate] {
        const QString bundledDir = bundledExtensionDirectory(m_bundleRoot, identifier);
        const auto bundled = readExtensionProperties(bundledDir);
        // Checked before the delegate is asked and before the installed copy is touched, so an
        // incomplete bundle leaves the existing installation as it was.
        if (!bundled || !QFileInfo(executablePath(bundledDir)).isExecutable()) {
            delegate->requestDidFail(
                {SystemExtensionError::ExtensionNotFound,
                 QStringLiteral("В папке программы нет расширения туннеля — переустановите Velmora")});
            return;
        }
        const QString installedDir = installedExtensionDirectory(identifier);
        // An installed copy with unreadable properties counts as absent here, so it is replaced
        // without asking the delegate. Equal versions get no special treatment: the delegate
        // decides.
        if (const auto existing = readExtensionProperties(installedDir)) {
            if (delegate->actionForReplacing(*existing, *bundled) == ReplacementAction::Cancel) {
                delegate->requestDidFail({SystemExtensionError::RequestCanceled, QStringLiteral("Запрос отменён")});
                return;
            }
        }
        if (const auto error = install(bundledDir, installedDir)) {
            delegate->requestDidFail({SystemExtensionError::Unknown, *error});
            return;
        }
        delegate->requestDidFinish(RequestResult::Completed);
    });
}

} // namespace platform::sysext
