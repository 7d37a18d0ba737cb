#include "platform/paths/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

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

namespace {

// Makes the folder `name` (`mode`) and those above it that are missing (as `mkdir -p` does).
// Returns 0, or the errno of the call that failed.
int makeFolders(const QByteArray &name, mode_t mode)
{
    if (::mkdir(name.constData(), mode) == 0) return 0;
    if (errno == EEXIST) {
        struct stat st {};
        if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return ENOTDIR;
    }
    if (errno != ENOENT) return errno;
    const qsizetype slash = name.lastIndexOf('/');
    if (slash <= 0) return ENOENT;
    if (const int above = makeFolders(name.left(slash), 0777)) return above;
    if (::mkdir(name.constData(), mode) == 0 || errno == EEXIST) return 0;
    return errno;
}

// ensurePrivateDir() for an encoded absolute name: 0, or the errno of the call that failed.
int makePrivateDir(const QByteArray &name)
{
    if (const int error = makeFolders(name, 0700)) return error;
    // A chmod, even one that changes nothing, is an attribute change that wakes every watcher of
    // the folder, and the folders are looked up each time they are used: set the mode only when
    // it differs.
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700) return 0;
    return ::chmod(name.constData(), 0700) == 0 ? 0 : errno;
}

} // namespace

bool ensurePrivateDir(const QString &path)
{
    return makePrivateDir(QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()))) == 0;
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
std::atomic<int (*)(const char *, int, mode_t)> g_open{nullptr};
std::atomic<ssize_t (*)(int, const void *, size_t)> g_write{nullptr};
std::atomic<int (*)(int)> g_fsync{nullptr};
std::atomic<int (*)(int)> g_close{nullptr};
std::atomic<int (*)(const char *, const char *)> g_rename{nullptr};
std::atomic<int (*)(int, int)> g_flock{nullptr};

template <typename F> F call(const std::atomic<F> &replaced, std::type_identity_t<F> own)
{
    const F f = replaced.load();
    return f ? f : own;
}

int openFile(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// Runs `attempt` again while a signal interrupts it (-1 with EINTR).
template <typename Attempt> auto uninterrupted(Attempt attempt)
{
    for (;;) {
        const auto result = attempt();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Writes all of `data` to `fd`, a short write's rest from where it stopped; false (errno set)
// when a write fails.
bool writeAll(int fd, const QByteArray &data)
{
    const auto write = call(g_write, &::write);
    const char *at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = uninterrupted([&] { return write(fd, at, size_t(left)); });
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

// The file a write of `path` replaces: `path` itself, or the file its symbolic links lead to
// (which need not exist yet), so that a link stays a link. Empty (errno ELOOP) for links that
// lead round in a loop.
QByteArray replacedFile(const QByteArray &path)
{
    QByteArray at = path;
    for (int hops = 0; hops < 40; ++hops) {
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(at.constData(), target.data(), size_t(target.size()));
        // Not a link (EINVAL), not there (ENOENT), or not to be looked at: the rename decides.
        if (n < 0) return at;
        target.truncate(n);
        if (!target.startsWith('/')) target.prepend(at.left(at.lastIndexOf('/') + 1));
        at = target;
    }
    errno = ELOOP;
    return {};
}

// A temporary's name: beside `file`, hidden, with the writing process's id and a word no user
// file ends with, e.g. ".standard.defaults.velmora-4711-Xa81Qz.tmp". The same in removeLeftoverWrites().
constexpr auto kTemporaryMark = ".velmora-";
constexpr auto kTemporaryEnd = ".tmp";

QByteArray temporaryName(const QByteArray &file)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray word(6, Qt::Uninitialized);
    for (char &c : word)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))];
    const qsizetype slash = file.lastIndexOf('/');
    return file.left(slash + 1) + '.' + file.mid(slash + 1) + kTemporaryMark + QByteArray::number(::getpid()) + '-' +
           word + kTemporaryEnd;
}

// Makes a new temporary for `file` (0600), and its folder when that is gone, locked (flock) by
// this write until it is renamed or removed: the sweep of another process, or of this one, takes
// only temporaries no writer holds. Where the file system refuses the lock or has none (an NFS
// home whose lock manager cannot be reached: ENOLCK; some FUSE and network file systems:
// EOPNOTSUPP), the write goes on with the temporary unlocked (`*locked` false): a sweep there
// cannot test the lock either, and leaves it. Returns its descriptor, or -1 with errno set.
int makeTemporary(const QByteArray &file, QByteArray *name, bool *locked)
{
    const auto open = call(g_open, &openFile);
    const auto lock = call(g_flock, &::flock);
    bool folderMade = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName(file);
        const int fd =
            uninterrupted([&] { return open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (fd >= 0) {
            *locked = uninterrupted([&] { return lock(fd, LOCK_EX); }) == 0;
            // A sweep may have taken it between its making and the lock: then it is no longer
            // there (no link left), and another is made.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
            ::close(fd);
            continue;
        }
        if (errno == ENOENT && !folderMade) {
            // The folder was removed while the client ran: it is made again, private.
            folderMade = true;
            const QByteArray folder = file.left(std::max<qsizetype>(file.lastIndexOf('/'), 1));
            if (const int error = makePrivateDir(folder)) {
                errno = error;
                return -1;
            }
            continue;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// The files whose leftovers this run has cleared. Made before main(), so that they outlive the
// writes that the end of the process still makes.
std::mutex g_sweptLock;
QSet<QString> g_swept;

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, Durability durability, int *error)
{
    const auto failed = [error](int code) {
        if (error) *error = code;
        errno = code;
        return false;
    };
    const QByteArray target = replacedFile(QFile::encodeName(QDir(path).absolutePath()));
    if (target.isEmpty()) return failed(errno);
    // The first write of a file in this run also clears what killed writers left of it.
    {
        const QString file = QFile::decodeName(target);
        const std::lock_guard lock(g_sweptLock);
        if (!g_swept.contains(file)) {
            g_swept.insert(file);
            removeLeftoverWrites(file);
        }
    }
    // A temporary written unlocked may be taken by the sweep of a process whose lock works (the lock
    // manager came back meanwhile): its rename then finds it gone, and the write is made again.
    for (int attempt = 0;; ++attempt) {
        QByteArray temporary;
        bool locked = false;
        const int fd = makeTemporary(target, &temporary, &locked);
        if (fd < 0) return failed(errno);
        // The temporary's lock lives on this second descriptor until the rename or the removal: the
        // close below reports the write, and the temporary is still held while it waits for its name.
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (held < 0) {
            const int code = errno;
            ::unlink(temporary.constData());
            ::close(fd);
            return failed(code);
        }
        const auto release = [held] { ::close(held); };
        const auto discard = [&](int code) {
            ::unlink(temporary.constData());
            release();
            return failed(code);
        };
        // The sync the content needs: its bytes and its size, not the file's times.
        const auto sync = call(g_fsync, &::fdatasync);
        if (!writeAll(fd, data) || (durability == Durability::Synced && uninterrupted([&] { return sync(fd); }) != 0)) {
            const int code = errno;
            ::close(fd);
            return discard(code);
        }
        // A file system may report a write it could not keep only at the close. An interrupted close
        // has closed the descriptor all the same (and the content is written or synced by then).
        if (call(g_close, &::close)(fd) != 0 && errno != EINTR) return discard(errno);
        const auto rename = call(g_rename, &::rename);
        if (uninterrupted([&] { return rename(temporary.constData(), target.constData()); }) == 0) {
            release();
            return true;
        }
        const int code = errno;
        struct stat st {};
        if (code != ENOENT || locked || attempt >= 2 || ::lstat(temporary.constData(), &st) == 0) return discard(code);
        release();
    }
}

void failWritesPastTheSizeLimit()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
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
    case EFBIG:
        return QStringLiteral("the file is larger than the session allows");
    default:
        return QString::fromLocal8Bit(::strerror(error));
    }
}

void setWriteCallsForTests(const WriteCalls &calls)
{
    g_open.store(calls.open);
    g_write.store(calls.write);
    g_fsync.store(calls.fsync);
    g_close.store(calls.close);
    g_rename.store(calls.rename);
    g_flock.store(calls.flock);
}

int removeLeftoverWrites(const QString &path)
{
    const QByteArray file = replacedFile(QFile::encodeName(QDir(path).absolutePath()));
    if (file.isEmpty()) return 0;
    const QFileInfo target(QFile::decodeName(file));
    // ".<name>.velmora-<process id>-<six letters or digits>.tmp", and nothing else.
    static const QString kEnd = QLatin1String(kTemporaryEnd);
    const QString prefix = QLatin1Char('.') + target.fileName() + QLatin1String(kTemporaryMark);
    int removed = 0;
    const QFileInfoList candidates = QDir(target.absolutePath())
                                         .entryInfoList({prefix + QStringLiteral("*-??????") + kEnd},
                                                        QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QFileInfo &file : candidates) {
        const QString name = file.fileName();
        const QStringView middle = QStringView(name).sliced(prefix.size(), name.size() - prefix.size() - kEnd.size());
        const qsizetype dash = middle.lastIndexOf(u'-');
        const QStringView word = middle.sliced(dash + 1);
        bool isNumber = false;
        const qint64 writer = middle.first(dash).toLongLong(&isNumber);
        const bool temporary =
            isNumber && writer > 0 && writer <= std::numeric_limits<pid_t>::max() &&
            std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
        if (!temporary) continue;
        // Its writer holds it while it writes, however long that takes and whatever process id
        // namespace it runs in; one nobody holds was left by a writer that is gone. It goes under
        // this lock (a writer that made it just now finds it gone once it has the lock, and makes
        // another), and only while its name still leads to what was locked.
        const QByteArray encoded = QFile::encodeName(file.absoluteFilePath());
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat locked {};
        struct stat named {};
        // A lock that cannot be tested (refused, or none on this file system) judges nothing: the
        // temporary stays, whoever may still be writing it.
        if (call(g_flock, &::flock)(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
            ::lstat(encoded.constData(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino && ::unlink(encoded.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

FileLock::FileLock(const QString &path)
{
    const QByteArray name = QFile::encodeName(path + QStringLiteral(".lock"));
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder removed while the client runs is made again, as a write into it makes it: the
    // write that follows the lock would otherwise go unlocked.
    if (m_fd < 0 && errno == ENOENT && ensurePrivateDir(QFileInfo(path).absolutePath()))
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Where the file system refuses the lock or has none, the write goes on unlocked, as it does on
    // a system without such locks.
    if (m_fd >= 0) uninterrupted([&] { return call(g_flock, &::flock)(m_fd, LOCK_EX); });
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        call(g_flock, &::flock)(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace platform::paths
