#pragma once

#include "platform/paths/paths.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Files this thread does not own the rights to read stay unread (EACCES, as a disk that fails to
// give a file refuses it), also when the tests run as root (whose override of file modes this
// thread sets aside while this lives).
class NoReadOverride {
public:
    NoReadOverride()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_was) != 0) return;
        __user_cap_data_struct now[2] = {m_was[0], m_was[1]};
        now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, now) == 0;
    }
    ~NoReadOverride()
    {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_was);
    }
    NoReadOverride(const NoReadOverride &) = delete;
    NoReadOverride &operator=(const NoReadOverride &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_was[2]{};
    bool m_dropped = false;
};

} // namespace platform::testing
