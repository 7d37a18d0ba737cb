#pragma once

#include "platform/paths/paths.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/resource.h>

namespace platform::testing {

// A disk that refuses this process's writes: a file-size limit (none at all by default), so that a
// write past it fails with EFBIG as one on a full disk fails with ENOSPC. Any user may set it and
// lift it again; reading, making, truncating and renaming files go on working.
class RefusingDisk {
public:
    explicit RefusingDisk(rlim_t limit = 0)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_was);
        rlimit now = m_was;
        now.rlim_cur = limit;
        m_on = ::setrlimit(RLIMIT_FSIZE, &now) == 0;
    }
    ~RefusingDisk()
    {
        lift();
        std::signal(SIGXFSZ, m_previousHandler);
    }
    RefusingDisk(const RefusingDisk &) = delete;
    RefusingDisk &operator=(const RefusingDisk &) = delete;

    bool on() const { return m_on; }
    void lift()
    {
        if (std::exchange(m_on, false)) ::setrlimit(RLIMIT_FSIZE, &m_was);
    }

private:
    rlimit m_was{};
    bool m_on = false;
    void (*m_previousHandler)(int) = nullptr;
};

// A disk nearly full: appends to files already there go on, but a file's replacement
// (paths::writeFileAtomically), which needs room for a whole new copy, fails with ENOSPC.
class NoRoomForReplacements {
public:
    NoRoomForReplacements()
    {
        paths::WriteCalls calls;
        calls.write = [](int, const void *, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        paths::setWriteCallsForTests(calls);
    }
    ~NoRoomForReplacements() { paths::setWriteCallsForTests({}); }
    NoRoomForReplacements(const NoRoomForReplacements &) = delete;
    NoRoomForReplacements &operator=(const NoRoomForReplacements &) = delete;
};

} // namespace platform::testing
