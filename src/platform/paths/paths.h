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
// It returns true only when every byte reached the file (every write, then with `Synced` the sync,
// then the close, then the rename succeeded); on false the file at `path` is untouched (the old
// content whole, or still no file), the temporary file is gone, and `error`, when given, holds the
// errno value of the call that failed (ENOSPC for a full disk, EROFS, EACCES, EFBIG, ...). There is
// never a short or empty file in the old one's place.
// The first write of a path in a process removes the temporary files of it a kill left (see below).
bool writeFileAtomically(const QString &path, const QByteArray &data, Durability durability = Durability::Synced,
                         int *error = nullptr);

// What a failed write's `error` means for the person reading the log: "no space left on the disk",
// "the disk is read-only", "no permission to write there", or the system's own words.
QString writeErrorText(int error);

// For tests: the system calls a write above makes, each replaceable (null: the system's own), so
// that a test can play a disk that refuses (return -1 with errno set) or see the calls' order.
struct WriteCalls {
    ssize_t (*write)(int fd, const void *data, size_t size) = nullptr;
    int (*fsync)(int fd) = nullptr;
    int (*close)(int fd) = nullptr;
    int (*rename)(const char *from, const char *to) = nullptr;
};
void setWriteCallsForTests(const WriteCalls &calls);

// Removes the temporary files a write of `path` (as above) left when the process was killed in the
// middle: "<name>.XXXXXX" beside it, untouched for `olderThan` (a write under way elsewhere is younger).
// Returns how many went.
int removeLeftoverWrites(const QString &path, std::chrono::seconds olderThan = std::chrono::seconds(60));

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
