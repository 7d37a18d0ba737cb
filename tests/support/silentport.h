#pragma once

#include <QString>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

// A listener on an ephemeral loopback port with the given backlog; `port` gets the port's number.
inline int listenOnLoopback(int backlog, quint16 &port, int flags = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    ::listen(fd, backlog);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A local port whose listener never takes a connection: past its backlog of one, a connection
// waits for an answer to its first packet that never comes, as one to a host that drops them.
class SilentPort {
public:
    SilentPort() { m_fd = listenOnLoopback(0, m_port); }
    ~SilentPort()
    {
        if (m_held >= 0) ::close(m_held);
        ::close(m_fd);
    }
    // A connection of its own fills the backlog: from then on no connection to the port is
    // answered at all, as to a host that is down. False when the connection did not complete.
    bool holdBacklog()
    {
        m_held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        return ::connect(m_held, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    quint16 port() const { return m_port; }
    QString url(const char *scheme = "https") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(m_port);
    }

private:
    int m_fd = -1;
    int m_held = -1;
    quint16 m_port = 0;
};

// Of connections accepted on loopback port `port`, those this process made: one of its own
// sockets is each one's other end. (Another process on the machine may dial the port too: one
// that held the port before, or one that dials ports at random.)
inline std::vector<bool> madeByThisProcess(const std::vector<int> &accepted, quint16 port)
{
    // The ends of this process's sockets connected to the port.
    std::set<std::pair<in_addr_t, in_port_t>> ours;
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int fd = std::atoi(entry->d_name);
            sockaddr_in local{};
            sockaddr_in remote{};
            socklen_t localLength = sizeof local;
            socklen_t remoteLength = sizeof remote;
            if (::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) == 0 &&
                remote.sin_family == AF_INET && ntohs(remote.sin_port) == port &&
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0)
                ours.insert({local.sin_addr.s_addr, local.sin_port});
        }
        ::closedir(fds);
    }
    std::vector<bool> made;
    for (const int fd : accepted) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        made.push_back(::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
                       ours.count({peer.sin_addr.s_addr, peer.sin_port}));
    }
    return made;
}

// A local port whose listener takes every connection (the kernel completes them; the listener's
// queue holds thousands) and never sends a byte: a TLS handshake to it starts and is never
// answered, as one to a host that stalls.
class MutePort {
public:
    MutePort() { m_fd = listenOnLoopback(SOMAXCONN, m_port, SOCK_NONBLOCK); }
    ~MutePort()
    {
        for (const int fd : m_taken)
            ::close(fd);
        for (const int fd : m_foreign)
            ::close(fd);
        ::close(m_fd);
    }
    MutePort(const MutePort &) = delete;
    MutePort &operator=(const MutePort &) = delete;

    quint16 port() const { return m_port; }
    QString url(const char *scheme = "https") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(m_port);
    }
    // The connections this process made to it so far (each taken from the queue and held open,
    // silent; another process's are held as well, and not counted).
    int connections()
    {
        std::vector<int> fresh;
        while (true) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            fresh.push_back(fd);
        }
        if (!fresh.empty()) {
            const std::vector<bool> own = madeByThisProcess(fresh, m_port);
            for (size_t i = 0; i < fresh.size(); ++i)
                (own[i] ? m_taken : m_foreign).push_back(fresh[i]);
        }
        return int(m_taken.size());
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_taken;
    std::vector<int> m_foreign;
};
