// A host's queue in the network loop, its bound and the rules on which request goes when, and on
// what connection (curlloop.h states them).

#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace platform::http {

void CurlLoop::enter(const std::shared_ptr<Transfer> &transfer)
{
    // A hop its caller is done with never reaches libcurl (nothing would be told of it, and one
    // that went without the answer of its proxy lookup would look its host's name up outside the
    // proxy).
    if (transfer->stopped()) return;
    if (!transfer->setUp(m_share)) {
        transfer->cleanUp();
        transfer->publishEnd();
        return;
    }
    const QByteArray key = transfer->hostKey();
    m_hostOf[transfer.get()] = key;
    transfer->setPlace(m_arrivals++);
    HostQueue &host = hostAt(key);
    const Room room = host.waiting.empty() ? roomFor(key, host) : Room::None;
    if (room != Room::None) {
        admit(transfer, room);
        boundKeptConnections();
        return;
    }
    host.wait(transfer->place(), transfer);
    ++m_waiting;
    if (!host.reached && host.going > 0) {
        // Behind the host's first connection, not ready yet: it waits for the network as that one
        // does.
        transfer->waitsForNetwork();
        armSecondTry(key, host);
    } else {
        transfer->waitsItsTurn();
    }
}

HostQueue &CurlLoop::hostAt(const QByteArray &key)
{
    const auto [it, made] = m_hosts.try_emplace(key);
    if (made)
        for (const auto &[id, known] : m_known)
            if (known.host == key) {
                it->second.reached = true;
                it->second.multiplexes = it->second.multiplexes || known.multiplexes;
            }
    return it->second;
}

// A host not reached yet with requests waiting behind its one attempt: a second one goes if the
// first is still not ready kSecondTryAfter after it went.
void CurlLoop::armSecondTry(const QByteArray &key, HostQueue &host)
{
    if (host.reached || host.second || host.secondAt || host.going == 0 || host.waiting.empty()) return;
    host.secondAt = host.firstWent + kSecondTryAfter;
    m_secondTries.insert({*host.secondAt, key});
}

void CurlLoop::startSecondTries()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_secondTries.empty() && m_secondTries.begin()->first <= now) {
        const auto [at, key] = *m_secondTries.begin();
        m_secondTries.erase(m_secondTries.begin());
        const auto it = m_hosts.find(key);
        if (it == m_hosts.end() || it->second.secondAt != at) continue;
        HostQueue &host = it->second;
        host.secondAt.reset();
        if (host.reached || host.waiting.empty()) continue;
        host.second = true;
    }
    admitWaiting();
}

CurlLoop::Room CurlLoop::roomFor(const QByteArray &key, const HostQueue &host) const
{
    if (host.going >= host.cap() || m_connections >= kTotalConnections) return Room::None;
    if (!host.multiplexes) return Room::Shared;
    // A connection carrying a request that has had no answer takes no other: libcurl would take it
    // as taking 100 streams before its server's settings come.
    const auto settled = [this](const QByteArray &connection) {
        const auto known = m_known.find(connection);
        return known != m_known.end() && known->second.settled;
    };
    const bool firstAlone =
        std::any_of(host.on.begin(), host.on.end(), [&](const auto &on) { return !settled(on.first); });
    if (!firstAlone) return Room::Shared;
    int open = host.making;
    bool anySettled = false;
    for (const auto &[id, known] : m_known)
        if (known.host == key) {
            ++open;
            anySettled = anySettled || known.settled;
        }
    if (open < kHostConnections) return Room::Own;
    return anySettled ? Room::Answered : Room::None;
}

void CurlLoop::admit(const std::shared_ptr<Transfer> &transfer, Room room)
{
    const QByteArray &key = m_hostOf[transfer.get()];
    HostQueue &host = m_hosts[key];
    if (host.going < kHostConnections) ++m_connections;
    if (!host.reached && host.going == 0) {
        host.firstWent = std::chrono::steady_clock::now();
        host.secondAt.reset();
    }
    ++host.going;
    transfer->goesOn(room == Room::Own);
    if (room == Room::Own) ++host.making;
    // libcurl would take the first of the host's connections with room, one that has had no answer
    // too: until it has placed the request, it puts no second stream on any connection.
    if (room == Room::Answered && !std::exchange(m_streamAlone, true))
        curl_multi_setopt(m_multi, CURLMOPT_MAX_CONCURRENT_STREAMS, 1L);
    armSecondTry(key, host);
    m_transfers.insert(transfer);
    m_keepsConnections = true;
    transfer->underWay();
    curl_multi_add_handle(m_multi, transfer->easy());
}

// Requests waiting their turn go as their host's and the process's caps allow, a host at a time
// in turn (after the one served last), each host's in the order they came.
void CurlLoop::admitWaiting()
{
    bool admitted = true;
    while (m_waiting > 0 && admitted) {
        admitted = false;
        auto it = m_hosts.upper_bound(m_lastServed);
        for (size_t n = 0; n < m_hosts.size(); ++n, ++it) {
            if (it == m_hosts.end()) it = m_hosts.begin();
            HostQueue &host = it->second;
            if (host.waiting.empty()) continue;
            const Room room = roomFor(it->first, host);
            if (room == Room::None) continue;
            const std::shared_ptr<Transfer> next = std::move(host.waiting.front().second);
            host.waiting.pop_front();
            --m_waiting;
            m_lastServed = it->first;
            admitted = true;
            // A request its caller is done with goes no further (its removal is on its way).
            if (next->stopped()) continue;
            admit(next, room);
        }
    }
    boundKeptConnections();
}

// libcurl keeps the connections in use and kKeptConnections idle ones, or six for each host with
// requests under way or waiting when that is more, within the process's bound. libcurl closes the
// oldest idle one only as another finishes: when the bound comes down, those idle beyond it are
// ended here (libcurl finds them ended when it would next take them).
void CurlLoop::boundKeptConnections()
{
    if (!m_multi) return;
    const long idle = std::max<long>(kKeptConnections, long(kHostConnections) * long(m_hosts.size()));
    const long bound = std::min<long>(kTotalConnections, m_connections + idle);
    if (bound == m_keptBound) return;
    const bool lower = bound < m_keptBound;
    m_keptBound = bound;
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, bound);
    if (!lower) return;
    std::vector<std::pair<std::chrono::steady_clock::time_point, QByteArray>> unused;
    for (const auto &[id, known] : m_known) {
        const auto host = m_hosts.find(known.host);
        if (known.socket >= 0 && (host == m_hosts.end() || !host->second.on.count(id)))
            unused.emplace_back(known.used, id);
    }
    if (long(unused.size()) <= idle) return;
    std::sort(unused.begin(), unused.end());
    for (size_t i = 0; i < unused.size() - size_t(idle); ++i) {
        const auto known = m_known.find(unused[i].second);
        ::shutdown(known->second.socket, SHUT_RDWR);
        m_known.erase(known);
    }
}

HostQueue *CurlLoop::hostOf(const Transfer &transfer)
{
    return const_cast<HostQueue *>(std::as_const(*this).hostOf(transfer));
}

const HostQueue *CurlLoop::hostOf(const Transfer &transfer) const
{
    const auto key = m_hostOf.find(&transfer);
    if (key == m_hostOf.end()) return nullptr;
    const auto host = m_hosts.find(key->second);
    return host == m_hosts.end() ? nullptr : &host->second;
}

void CurlLoop::reached(const Transfer &transfer)
{
    if (HostQueue *host = hostOf(transfer)) {
        markReached(*host);
        // A connection is ready: it may carry one more (and, placed, the next may go).
        if (host->heldAt > 0) host->heldAt = host->going + 1;
    }
}

void CurlLoop::multiplexed(const Transfer &transfer)
{
    if (HostQueue *host = hostOf(transfer)) {
        markReached(*host);
        host->multiplexes = true;
    }
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.multiplexes = true;
}

void CurlLoop::spokeHttp1(const Transfer &transfer)
{
    // Its requests under way beyond six are held back as libcurl would open more connections.
    if (HostQueue *host = hostOf(transfer)) host->multiplexes = false;
    const QByteArray key = transfer.hostKey();
    for (auto &[id, known] : m_known)
        if (known.host == key) known.multiplexes = false;
}

bool CurlLoop::roomForConnection(const Transfer &transfer) const
{
    const HostQueue *host = hostOf(transfer);
    if (!host) return true;
    // (Not counting what `transfer` itself holds: libcurl makes it another connection.)
    int connections = int(host->on.size()) + host->making;
    if (transfer.makingConnection()) --connections;
    const auto own = host->on.find(transfer.connection());
    if (own != host->on.end() && own->second == 1) --connections;
    return connections < kHostConnections;
}

bool CurlLoop::passesOver(const Transfer &transfer, const QByteArray &address) const
{
    const HostQueue *host = hostOf(transfer);
    return host && !host->liveAddress.isEmpty() && address != host->liveAddress &&
           host->deadAddresses.count(address) > 0;
}

void CurlLoop::makesConnection(const Transfer &transfer)
{
    if (HostQueue *host = hostOf(transfer)) ++host->making;
}

void CurlLoop::madeConnection(const Transfer &transfer)
{
    if (HostQueue *host = hostOf(transfer)) --host->making;
}

void CurlLoop::placed(const Transfer &transfer, const QByteArray &from)
{
    HostQueue *host = hostOf(transfer);
    if (!host) return;
    if (!from.isEmpty()) {
        const auto it = host->on.find(from);
        if (it != host->on.end() && --it->second == 0) host->on.erase(it);
    }
    ++host->on[transfer.connection()];
    const auto [known, first] = m_known.try_emplace(transfer.connection());
    known->second.host = transfer.hostKey();
    known->second.used = std::chrono::steady_clock::now();
    if (first) known->second.since = known->second.used;
}

bool CurlLoop::mayShare(const Transfer &transfer, const QByteArray &connection) const
{
    const HostQueue *host = hostOf(transfer);
    const auto known = m_known.find(connection);
    if (!host || (known != m_known.end() && known->second.settled)) return true;
    return !host->on.count(connection);
}

void CurlLoop::connected(const Transfer &transfer, curl_socket_t socket, const QByteArray &address,
                         const std::vector<QByteArray> &tried)
{
    m_connectionOfSocket[socket] = transfer.connection();
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.socket = socket;
    HostQueue *host = hostOf(transfer);
    if (!host) return;
    host->liveAddress = address;
    for (const QByteArray &other : tried)
        if (other != address) host->deadAddresses.insert(other);
}

void CurlLoop::answeredOn(const Transfer &transfer)
{
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.settled = true;
}

// libcurl closes `socket`: the connection on it is known no more.
void CurlLoop::forgetConnection(curl_socket_t socket)
{
    const auto it = m_connectionOfSocket.find(socket);
    if (it == m_connectionOfSocket.end()) return;
    m_known.erase(it->second);
    m_connectionOfSocket.erase(it);
}

void CurlLoop::uncount(HostQueue &host, const Transfer &transfer)
{
    if (transfer.makingConnection()) --host.making;
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.used = std::chrono::steady_clock::now();
    const auto it = host.on.find(transfer.connection());
    if (it != host.on.end() && --it->second == 0) host.on.erase(it);
}

// `transfer` was refused a connection: back to its place in its host's queue, and the host takes no
// more requests at once than it has under way (one that ends makes room for the next), and one
// more each time a connection of it is ready.
void CurlLoop::holdBack(const std::shared_ptr<Transfer> &transfer)
{
    HostQueue *host = hostOf(*transfer);
    curl_multi_remove_handle(m_multi, transfer->easy());
    m_transfers.erase(transfer);
    if (host) uncount(*host, *transfer);
    transfer->takenBack();
    if (!host) return;
    if (--host->going < kHostConnections) --m_connections;
    host->heldAt = std::max(1, host->going);
    host->wait(transfer->place(), transfer);
    ++m_waiting;
    transfer->waitsItsTurn();
}

// The host answers: those of its requests still waiting wait their turn from now on, not for the
// network.
void CurlLoop::markReached(HostQueue &host)
{
    if (std::exchange(host.reached, true)) return;
    for (const auto &[place, waiting] : host.waiting)
        waiting->waitsItsTurn();
}

void CurlLoop::leave(const std::shared_ptr<Transfer> &transfer)
{
    const auto key = m_hostOf.find(transfer.get());
    if (key != m_hostOf.end()) {
        const auto it = m_hosts.find(key->second);
        if (it != m_hosts.end()) {
            HostQueue &host = it->second;
            if (m_transfers.erase(transfer)) {
                curl_multi_remove_handle(m_multi, transfer->easy());
                uncount(host, *transfer);
                if (--host.going < kHostConnections) --m_connections;
                if (m_transfers.empty()) m_idleSince = std::chrono::steady_clock::now();
                // An attempt at a host not reached ended other than by the network's silence (its
                // caller cancelled it, its connection was lost): those waiting behind it were not
                // waiting for a host that is down, and their wait starts over with the next try.
                if (!host.reached && !transfer->endedBySilence())
                    for (const auto &[place, waiting] : host.waiting)
                        waiting->waitsForNetworkAfresh();
            } else {
                const auto waiting = std::find_if(host.waiting.begin(), host.waiting.end(),
                                                  [&](const auto &entry) { return entry.second == transfer; });
                if (waiting != host.waiting.end()) {
                    host.waiting.erase(waiting);
                    --m_waiting;
                }
            }
            // A host with nothing under way is forgotten (whether it was reached and whether it
            // speaks HTTP/2 are learnt again from its kept connections, or its next one).
            if (host.going == 0 && host.waiting.empty()) m_hosts.erase(it);
        }
        m_hostOf.erase(key);
    }
    transfer->cleanUp();
    admitWaiting();
}

} // namespace platform::http
