#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// A listener at `address` (loopback) and `port` that never takes a connection: its backlog is full,
// so the system drops every later connection's first packet, as a host that is down does.
class DroppingListener {
public:
    DroppingListener(const char *address, quint16 port)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address, &at.sin_addr);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        m_ok = ::bind(m_listener, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && ::listen(m_listener, 0) == 0;
        // (Port 0: the one the system chose.)
        socklen_t length = sizeof at;
        m_ok = m_ok && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &length) == 0;
        m_held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ok = m_ok && ::connect(m_held, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    ~DroppingListener()
    {
        ::close(m_held);
        if (m_listener >= 0) ::close(m_listener);
    }
    DroppingListener(const DroppingListener &) = delete;
    DroppingListener &operator=(const DroppingListener &) = delete;
    bool ok() const { return m_ok; }
    quint16 port() const
    {
        sockaddr_in at{};
        socklen_t length = sizeof at;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &length);
        return ntohs(at.sin_port);
    }
    // Takes connections from now on: the one that filled its backlog goes, and `server` accepts
    // the rest (a SYN dropped so far is answered when it comes again). The backlog grows to a
    // server's: left at none, connections that came together beyond the one waiting for its
    // accept had their SYNs dropped and came a second later, at the kernel's first resend.
    bool release(QTcpServer &server)
    {
        const int held = ::accept(m_listener, nullptr, nullptr);
        if (held >= 0) ::close(held);
        ::listen(m_listener, SOMAXCONN);
        return server.setSocketDescriptor(std::exchange(m_listener, -1));
    }

private:
    int m_listener = -1;
    int m_held = -1;
    bool m_ok = false;
};

// A server taken over from a dropping listener (DroppingListener::release): it answers each
// request "ok" and closes, and counts the requests it answered.
struct CountingServer {
    QTcpServer server;
    int requests = 0;
    CountingServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, this] {
                    if (!socket->peek(1 << 16).contains("\r\n\r\n")) return;
                    socket->readAll();
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};
