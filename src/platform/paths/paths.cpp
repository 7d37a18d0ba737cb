#include "platform/paths/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::paths {

namespace {

QString envDir(const char *name, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
    return QDir::homePath() + fallbackUnderHome;
}

QString made(const QString &path)
{
    ensurePrivateDir(path);
    return path;
}

} // namespace

bool ensurePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path)) return false;
    const QByteArray name = QFile::encodeName(path);
    // A chmod, even one that changes nothing, is an attribute change that wakes every watcher of
    // the folder, and the folders are looked up each time they are used: set the mode only when
    // it differs.
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700) return true;
    return ::chmod(name.constData(), 0700) == 0;
}

QString applicationSupport()
{
    return made(envDir("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/velmora"));
}

QString groupContainer()
{
    return made(applicationSupport() + QStringLiteral("/group"));
}

QString preferences()
{
    return made(envDir("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/velmora"));
}

QString cache()
{
    return made(envDir("XDG_CACHE_HOME", QStringLiteral("/.cache")) + QStringLiteral("/velmora"));
}

QString runtime()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return made(base + QStringLiteral("/velmora"));
}

namespace {

// The temporary file is "<name>.XXXXXX" beside the target, as the synced write's fallback names it.
bool replaceUnsynced(const QString &path, const QByteArray &data)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) return false;
    const QString temporary = file.fileName();
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// The files whose leftovers this run has cleared. Made before main(), so that they outlive the
// writes that the end of the process still makes.
std::mutex g_sweptLock;
QSet<QString> g_swept;

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, Durability durability)
{
    // The first write of a file in this run also clears what a killed earlier run left of it.
    {
        const std::lock_guard lock(g_sweptLock);
        if (!g_swept.contains(path)) {
            g_swept.insert(path);
            removeLeftoverWrites(path);
        }
    }
    if (durability == Durability::Unsynced) return replaceUnsynced(path, data);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

int removeLeftoverWrites(const QString &path, std::chrono::seconds olderThan)
{
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1Char('.');
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-olderThan.count());
    int removed = 0;
    const QFileInfoList candidates = QDir(target.absolutePath())
                                         .entryInfoList({prefix + QStringLiteral("??????")},
                                                        QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QFileInfo &file : candidates) {
        const QString suffix = file.fileName().mid(prefix.size());
        const bool temporary = std::all_of(suffix.cbegin(), suffix.cend(),
                                           [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
        if (!temporary || file.lastModified().toUTC() > before) continue;
        if (QFile::remove(file.absoluteFilePath())) ++removed;
    }
    return removed;
}

FileLock::FileLock(const QString &path)
{
    m_fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace platform::paths
