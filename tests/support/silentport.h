#pragma once

#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
        ::close(m_fd);
    }
    MutePort(const MutePort &) = delete;
    MutePort &operator=(const MutePort &) = delete;

    quint16 port() const { return m_port; }
    QString url(const char *scheme = "https") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(m_port);
    }
    // The connections made to it so far (each taken from the queue and held open, silent).
    int connections()
    {
        while (true) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            m_taken.push_back(fd);
        }
        return int(m_taken.size());
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_taken;
};
