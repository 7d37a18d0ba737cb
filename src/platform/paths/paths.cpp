#include "platform/paths/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <type_traits>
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

// The calls a write makes, as tests set them (null: the system's own).
std::atomic<ssize_t (*)(int, const void *, size_t)> g_write{nullptr};
std::atomic<int (*)(int)> g_fsync{nullptr};
std::atomic<int (*)(int)> g_close{nullptr};
std::atomic<int (*)(const char *, const char *)> g_rename{nullptr};

template <typename F> F call(const std::atomic<F> &replaced, std::type_identity_t<F> own)
{
    const F f = replaced.load();
    return f ? f : own;
}

// Writes all of `data` to `fd`; false (errno set) when a write fails.
bool writeAll(int fd, const QByteArray &data)
{
    const auto write = call(g_write, &::write);
    const char *at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        at += n;
        left -= n;
    }
    return true;
}

// The files whose leftovers this run has cleared. Made before main(), so that they outlive the
// writes that the end of the process still makes.
std::mutex g_sweptLock;
QSet<QString> g_swept;

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, Durability durability, int *error)
{
    // The first write of a file in this run also clears what a killed earlier run left of it.
    {
        const std::lock_guard lock(g_sweptLock);
        if (!g_swept.contains(path)) {
            g_swept.insert(path);
            removeLeftoverWrites(path);
        }
    }
    const auto failed = [error](int code) {
        if (error) *error = code;
        errno = code;
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    // "<name>.XXXXXX" beside the target, made 0600, which removeLeftoverWrites() knows.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const auto discard = [&](int code) {
        ::unlink(temporary.constData());
        return failed(code);
    };
    if (!writeAll(fd, data) || (durability == Durability::Synced && call(g_fsync, &::fsync)(fd) != 0)) {
        const int code = errno;
        ::close(fd);
        return discard(code);
    }
    // A file system may report a write it could not keep only at the close.
    if (call(g_close, &::close)(fd) != 0) return discard(errno);
    if (call(g_rename, &::rename)(temporary.constData(), target.constData()) != 0) return discard(errno);
    return true;
}

QString writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("no space left on the disk");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("no permission to write there");
    default:
        return QString::fromLocal8Bit(::strerror(error));
    }
}

void setWriteCallsForTests(const WriteCalls &calls)
{
    g_write.store(calls.write);
    g_fsync.store(calls.fsync);
    g_close.store(calls.close);
    g_rename.store(calls.rename);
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
