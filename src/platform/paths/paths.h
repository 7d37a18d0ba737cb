#pragma once

#include <QString>

#include <chrono>

#include <sys/types.h>

namespace platform {

// The folders the client keeps its files in. Every folder returned exists and is private (0700).
//  - application support: $XDG_DATA_HOME/velmora
//  - the application group container, shared with the tunnel extension: <application support>/group
//  - runtime (sockets, exports, other short-lived files): $XDG_RUNTIME_DIR/velmora
//  - preferences (the defaults stores): $XDG_CONFIG_HOME/velmora
//  - cache (files that can be fetched again): $XDG_CACHE_HOME/velmora
namespace paths {

inline constexpr auto kAppGroup = "Q7W2E9R4T1.com.velmora.macos";

QString applicationSupport();
QString groupContainer();
QString runtime();
QString preferences();
QString cache();

// Creates `path` (and its parents) when missing and narrows its mode to 0700 (only when it is not
// 0700 already, so that a folder someone watches is not touched). Returns false when
// the folder cannot be made or made private.
bool ensurePrivateDir(const QString &path);

// How a replaced file reaches the disk: `Synced` waits until the new content is there before it
// takes the old one's place, so a power cut leaves one or the other. `Unsynced` leaves that to the
// system, for a file rewritten all the time whose loss costs nothing (the next write restores it):
// the process does not wait for the disk on every write, and an idle client does not keep the
// disk busy. A reader still sees the old content or the whole new one, never a part.
enum class Durability { Synced, Unsynced };

// Writes `data` to `path` through a temporary file in the same folder and a rename, as a 0600 file.
// It returns true only when every byte reached the file (the temporary made, every write, then
// with `Synced` the sync, then the close, then the rename succeeded); on false the file at `path`
// is untouched (the old content whole, or still no file), the temporary file is gone, and `error`,
// when given, holds the errno value of the call that failed (ENOSPC for a full disk, EROFS, EACCES,
// EFBIG, ...; never 0). There is never a short or empty file in the old one's place.
//  - A write interrupted by a signal (EINTR) and a short write go on from where they stopped.
//  - The sync is the content's (fdatasync: its bytes and size, not its times).
//  - A folder that is gone (removed while the client runs) is made again, 0700, with the missing
//    folders above it.
//  - A `path` that is a symbolic link is written through: the file it leads to is replaced (the
//    temporary beside that file) and the link stays a link.
//  - The temporary is ".<name>.velmora-<process id>-<six letters or digits>.tmp", a name no user
//    file has, locked by the write while it lasts. The first write of a path in a process removes
//    the temporaries of it that earlier writers left (see below).
//  - A file system that refuses the lock or has none (ENOLCK, EOPNOTSUPP, ...) costs no write: the
//    temporary goes unlocked, and when a sweep that could lock it took it meanwhile, the write is
//    made again.
// A write past the process's file-size limit fails with EFBIG only when SIGXFSZ is ignored (see
// failWritesPastTheSizeLimit()); otherwise the system ends the process.
bool writeFileAtomically(const QString &path, const QByteArray &data, Durability durability = Durability::Synced,
                         int *error = nullptr);

// Ignores SIGXFSZ for the whole process, so that a write past its file-size limit (`ulimit -f`) fails
// with EFBIG, as a refused write, instead of ending the process. The client calls it as it starts,
// before any thread.
void failWritesPastTheSizeLimit();

// What a failed write's `error` means for the person reading the log: "no space left on the disk",
// "the disk is read-only", "no permission to write there", "the file is larger than the session
// allows", or the system's own words.
QString writeErrorText(int error);

// For tests: the system calls a write above makes, each replaceable (null: the system's own), so
// that a test can play a disk that refuses (return -1 with errno set), a signal (EINTR), a short
// write, or see the calls' order. `open` makes the temporary; `fsync` is the content's sync
// (::fdatasync by default); `flock` locks the temporary, tests it in a sweep, and takes a FileLock
// (a test plays a file system that refuses locks).
struct WriteCalls {
    ssize_t (*write)(int fd, const void *data, size_t size) = nullptr;
    int (*fsync)(int fd) = nullptr;
    int (*close)(int fd) = nullptr;
    int (*rename)(const char *from, const char *to) = nullptr;
    int (*open)(const char *path, int flags, mode_t mode) = nullptr;
    int (*flock)(int fd, int operation) = nullptr;
};
void setWriteCallsForTests(const WriteCalls &calls);

// Removes the temporary files writes of `path` (as above) left when their process was killed in the
// middle: a write holds an exclusive flock on its temporary from its making until its rename or
// removal, so a temporary nobody holds was left by a writer that is gone, and one that is held is a
// write under way, however long it has stood still and from whichever process (another process id
// namespace's included). A temporary whose lock cannot be tested (refused, or none on that file
// system) cannot be judged, and stays. Nothing else beside the file is touched: a user's
// "<name>.backup" stays. Returns how many went.
int removeLeftoverWrites(const QString &path);

// Holds an exclusive advisory lock on "<path>.lock" (0600) for its lifetime, so that processes
// sharing `path` read, change and write it one at a time.
class FileLock {
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace paths
} // namespace platform
