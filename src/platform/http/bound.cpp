// The process's bound on connections in the network loop: the descriptors its connections hold,
// and the idle connections libcurl keeps, ended for the requests that wait for room (curlloop.h
// states the rules).

#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace platform::http {

// libcurl keeps the connections in use and kKeptConnections idle ones, or six for each host with
// requests under way or waiting when that is more, within the process's bound: idle ones hold
// descriptors too, and requests wait for connections while they fill the bound. libcurl closes the
// oldest idle one only as another finishes: those beyond what the bound leaves them are ended
// here, as many as the requests waiting take at once, and libcurl closes them (their descriptors
// too) at its next look for dead ones (sweepSoon()); the requests waiting go as their descriptors
// close (act()).
void CurlLoop::boundKeptConnections()
{
    if (!m_multi) return;
    const long idle = std::max<long>(kKeptConnections, long(kHostConnections) * long(m_hosts.size()));
    // (One less than the process's bound: a connection that finishes with every place taken has
    // libcurl close the oldest idle one at once, its descriptor going to a request waiting.)
    const long bound = std::max<long>(1, std::min<long>(m_bound - 1, m_connections + idle));
    if (bound != m_keptBound) {
        m_keptBound = bound;
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, bound);
    }
    // The places the requests waiting would take: as many of a host's as its own cap lets go, each
    // counted while the host has fewer than six under way, and one at least (a busy HTTP/2 host's
    // next stream needs a place free, not a connection of its own). A host at its cap takes none.
    long wanted = 0;
    if (m_waiting > 0)
        for (const auto &[key, host] : m_hosts)
            if (!host.waiting.empty() && host.going < host.cap())
                wanted += std::clamp<long>(long(kHostConnections) - host.going, 1,
                                           std::min<long>(long(host.waiting.size()), long(host.cap()) - host.going));
    // What the bound leaves idle connections, those ended and not closed yet among them.
    const long room = std::max<long>(0, std::min<long>(idle, m_bound - m_connections - wanted));
    const long toEnd = long(m_idleSockets) - long(m_ended.size()) - room;
    if (toEnd <= 0) return;
    std::vector<std::pair<std::chrono::steady_clock::time_point, QByteArray>> unused;
    for (const auto &[id, known] : m_known)
        if (known.socket >= 0 && !m_requestsOn.count(id)) unused.emplace_back(known.used, id);
    if (unused.empty()) return;
    std::sort(unused.begin(), unused.end());
    for (size_t i = 0; i < std::min(unused.size(), size_t(toEnd)); ++i) {
        const auto known = m_known.find(unused[i].second);
        ::shutdown(known->second.socket, SHUT_RDWR);
        m_ended.insert(known->second.socket);
        m_known.erase(known);
    }
    // libcurl closes them, and their descriptors, when it next looks for dead connections.
    sweepSoon();
}

// The descriptors the loop's connections hold: those its requests under way may hold (a host's
// six at most, and the racers'), and the connections libcurl keeps that none of them is on (idle,
// or ended here and not closed yet). A request's connection is counted once: as the request's,
// from the moment it is admitted (being made, its socket is not known here yet) until it leaves
// it. (Not the sockets libcurl opened: one whose connection was never made, it may close without
// the loop's close callback.)
int CurlLoop::descriptorsHeld() const
{
    return m_connections + m_idleSockets;
}

void CurlLoop::goesOn(HostQueue &host, const QByteArray &connection)
{
    ++host.on[connection];
    if (m_requestsOn[connection]++ == 0 && m_socketOfConnection.count(connection)) --m_idleSockets;
}

void CurlLoop::leavesConnection(HostQueue &host, const QByteArray &connection)
{
    const auto it = host.on.find(connection);
    if (it == host.on.end()) return;
    if (--it->second == 0) host.on.erase(it);
    const auto all = m_requestsOn.find(connection);
    if (all == m_requestsOn.end() || --all->second > 0) return;
    m_requestsOn.erase(all);
    if (m_socketOfConnection.count(connection)) ++m_idleSockets;
}

void CurlLoop::holdsSocket(curl_socket_t socket, const QByteArray &connection)
{
    const auto held = m_connectionOfSocket.find(socket);
    if (held != m_connectionOfSocket.end() && held->second == connection) return;
    forgetConnection(socket);
    m_connectionOfSocket[socket] = connection;
    m_socketOfConnection[connection] = socket;
    if (!m_requestsOn.count(connection)) ++m_idleSockets;
}

// libcurl closes `socket`: the connection on it is known no more.
void CurlLoop::forgetConnection(curl_socket_t socket)
{
    m_ended.erase(socket);
    const auto it = m_connectionOfSocket.find(socket);
    if (it == m_connectionOfSocket.end()) return;
    if (!m_requestsOn.count(it->second)) --m_idleSockets;
    const auto other = m_socketOfConnection.find(it->second);
    if (other != m_socketOfConnection.end() && other->second == socket) m_socketOfConnection.erase(other);
    m_known.erase(it->second);
    m_connectionOfSocket.erase(it);
}

} // namespace platform::http
