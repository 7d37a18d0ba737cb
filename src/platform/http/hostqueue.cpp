// A host's queue in the network loop, its bound and the rules on which request goes when, and on
// what connection (curlloop.h states them).

#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"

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
    m_bound = connectionBound();
    m_hostOf[transfer.get()] = key;
    transfer->setPlace(m_arrivals++);
    HostQueue &host = hostAt(key);
    const Room room = host.waiting.empty() ? roomFor(key, host) : Room::None;
    if (room == Room::Shared && takeBackBefore(key, host, transfer->place())) {
        // Those taken back go first.
        host.wait(transfer->place(), transfer);
        ++m_waiting;
        admitWaiting();
        return;
    }
    if (room != Room::None) {
        admit(transfer, room);
        boundKeptConnections();
        return;
    }
    host.wait(transfer->place(), transfer);
    ++m_waiting;
    awaitSettling(key);
    // (Idle connections give way to it when they fill the bound.)
    boundKeptConnections();
    if (!host.reached && host.going > 0) {
        // Behind the host's first connection, not ready yet: it waits for the network as that one
        // does, and for kFirstAnswerWait before it goes on a connection of its own.
        transfer->waitsForNetwork();
        if (!host.waitOver) m_waitEnds.insert({host.firstWent + kFirstAnswerWait, key});
    } else {
        transfer->waitsItsTurn();
    }
}

HostQueue &CurlLoop::hostAt(const QByteArray &key)
{
    const auto [it, made] = m_hosts.try_emplace(key);
    if (!made) return it->second;
    // (Whether it is reached is learnt from its first request, at once on a kept connection.)
    for (const auto &[id, known] : m_known)
        if (known.host == key) it->second.multiplexes = it->second.multiplexes || known.multiplexes;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_addresses, [now](const auto &known) { return known.second.until <= now; });
    const auto addresses = m_addresses.find(key);
    if (addresses != m_addresses.end()) {
        it->second.liveAddress = addresses->second.live;
        it->second.deadAddresses = addresses->second.dead;
    }
    return it->second;
}

// The host's first attempt has waited kFirstAnswerWait for a ready connection, or a connection of
// it has carried its first request that long: the host's waiting requests are looked at again.
void CurlLoop::endWaits()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_waitEnds.empty() && m_waitEnds.begin()->first <= now) {
        const QByteArray key = m_waitEnds.begin()->second;
        m_waitEnds.erase(m_waitEnds.begin());
        const auto it = m_hosts.find(key);
        if (it == m_hosts.end()) continue;
        HostQueue &host = it->second;
        if (!host.reached && host.going > 0 && now >= host.firstWent + kFirstAnswerWait) host.waitOver = true;
        raceLoneAttempt(key);
    }
    admitWaiting();
}

bool CurlLoop::settled(const KnownConnection &connection) const
{
    return connection.answered || std::chrono::steady_clock::now() >= connection.since + kFirstAnswerWait;
}

CurlLoop::Room CurlLoop::roomFor(const QByteArray &key, const HostQueue &host) const
{
    if (host.going >= host.cap() || descriptorsHeld() >= m_bound || pausedUntil(key)) return Room::None;
    // libcurl runs a request handed to it before it reads a socket in the same action: one handed
    // over while bytes wait would go back again at each of the loop's turns until they are read,
    // and once they are, on the host's next connection whose bytes wait.
    if (host.awaitsRead && std::any_of(m_known.begin(), m_known.end(), [&](const auto &known) {
            return known.second.host == key && !known.second.answered && unread(known.second.socket);
        }))
        return Room::None;
    // Its server answered nothing on its new connections: those waiting go together once its pause
    // is over, each on a connection of its own (six at most), as to a host not reached.
    if (host.unanswered) return host.going < kHostConnections ? Room::Own : Room::None;
    // Not reached: its first attempt alone, then (its wait over) each on a connection of its own.
    if (!host.reached) return host.going == 0 ? Room::Shared : Room::Own;
    if (!host.multiplexes || host.going == 0) return Room::Shared;
    // Over HTTP/2, a request goes once a connection of its host is settled: libcurl takes the first
    // with room, and one it puts beside the first request of a connection not settled goes back to
    // its place (mayShare()).
    for (const auto &[id, known] : m_known)
        if (known.host == key && settled(known)) return Room::Shared;
    return Room::None;
}

void CurlLoop::admit(const std::shared_ptr<Transfer> &transfer, Room room)
{
    const QByteArray &key = m_hostOf[transfer.get()];
    HostQueue &host = m_hosts[key];
    if (host.going < kHostConnections) ++m_connections;
    if (!host.reached && host.going == 0) {
        host.firstWent = std::chrono::steady_clock::now();
        host.waitOver = false;
        // Alone, it races the name's next address if it has no connection by then.
        m_waitEnds.insert({host.firstWent + kFirstAnswerWait, key});
    }
    ++host.going;
    host.awaitsRead = false;
    transfer->goesOn(room == Room::Own);
    if (room == Room::Own) ++host.making;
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
            if (room == Room::Shared) takeBackBefore(it->first, host, host.waiting.front().first);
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
        // Nothing waits: no race is due, nor a look at waiting requests (the thread makes no turn).
        if (host->waiting.empty()) {
            const QByteArray key = transfer.hostKey();
            std::erase_if(m_waitEnds, [&](const auto &wait) { return wait.second == key; });
        }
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
    int bound = kHostConnections;
    const auto taken = m_taken.find(transfer.hostKey());
    if (taken != m_taken.end() && std::chrono::steady_clock::now() < taken->second.second)
        bound = std::min(bound, taken->second.first);
    return connections < bound;
}

int CurlLoop::connectionsTaken(const Transfer &transfer) const
{
    const QByteArray key = transfer.hostKey();
    return int(std::count_if(m_known.begin(), m_known.end(), [&](const auto &known) {
        return known.second.host == key && known.first != transfer.connection();
    }));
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
    if (!from.isEmpty()) leavesConnection(*host, from);
    goesOn(*host, transfer.connection());
    const auto [known, first] = m_known.try_emplace(transfer.connection());
    known->second.host = transfer.hostKey();
    known->second.used = std::chrono::steady_clock::now();
    if (first) {
        known->second.since = known->second.used;
        // Those waiting for it go once it settles.
        if (!host->waiting.empty()) m_waitEnds.insert({known->second.since + kFirstAnswerWait, known->second.host});
    }
}

// Requests of the host wait: they are looked at again as each connection of it settles by its time.
void CurlLoop::awaitSettling(const QByteArray &key)
{
    for (const auto &[id, known] : m_known)
        if (known.host == key && !settled(known)) m_waitEnds.insert({known.since + kFirstAnswerWait, key});
    // (And as its pause ends.)
    if (const auto until = pausedUntil(key)) m_waitEnds.insert({*until, key});
}

bool CurlLoop::mayShare(const Transfer &transfer, const QByteArray &connection, bool http2) const
{
    const HostQueue *host = hostOf(transfer);
    if (!host || !host->on.count(connection)) return true;
    // libcurl takes a host for one that multiplexes as long as its last connection made speaks
    // HTTP/2, and then puts a request on any connection of it in use, one speaking HTTP/1.1 too:
    // there the request would wait behind the other's answer, and a server closing after that
    // answer loses it.
    // (Nor, settled by its time, while its server's bytes wait unread: the loop's turn came late,
    // and libcurl, not having read the server's bound on streams, would take it for a hundred.)
    const auto known = m_known.find(connection);
    return http2 && known != m_known.end() && settled(known->second) && !unreadOn(connection);
}

bool CurlLoop::earlierHeldBack(const Transfer &transfer) const
{
    const QByteArray key = transfer.hostKey();
    return std::any_of(m_transfers.begin(), m_transfers.end(), [&](const auto &other) {
        return other->heldBack() && other->place() < transfer.place() && other->hostKey() == key;
    });
}

void CurlLoop::answeredOn(const Transfer &transfer)
{
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.answered = true;
    if (HostQueue *host = hostOf(transfer)) host->unanswered = false;
    m_pauses.erase(transfer.hostKey());
}

void CurlLoop::uncount(HostQueue &host, const Transfer &transfer)
{
    if (transfer.makingConnection()) --host.making;
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.used = std::chrono::steady_clock::now();
    leavesConnection(host, transfer.connection());
}

// `transfer` was refused a connection: back to its place in its host's queue, and the host takes no
// more requests at once than it has under way (one that ends makes room for the next), and one
// more each time a connection of it is ready.
void CurlLoop::holdBack(const std::shared_ptr<Transfer> &transfer)
{
    HostQueue *host = hostOf(*transfer);
    endRacer(*transfer);
    curl_multi_remove_handle(m_multi, transfer->easy());
    m_transfers.erase(transfer);
    if (host) uncount(*host, *transfer);
    const bool lost = transfer->lostItsConnection();
    const bool gaveWay = transfer->gaveWay();
    const bool wentBehind = transfer->wentBehind();
    const Transfer::Unacted unacted = transfer->unacted();
    const bool wentFirst = transfer->wentFirst();
    transfer->takenBack();
    if (!host) return;
    // Not acted on as the first request of a new connection (its server answers nothing on its new
    // connections): the host's next connections wait, and the request goes again a few times at most.
    const bool struck = unacted != Transfer::Unacted::No && wentFirst;
    if (struck) {
        pause(transfer->hostKey());
        host->unanswered = true;
    }
    if (struck && transfer->struck() >= kMostUnacted) {
        if (--host->going < kHostConnections) --m_connections;
        transfer->endUnacted(unacted);
        return;
    }
    if (lost) {
        // Its server takes no more connections of the host than it keeps now, for a while.
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(m_taken, [now](const auto &taken) { return taken.second.second <= now; });
        m_taken[transfer->hostKey()] = {std::max(1, connectionsTaken(*transfer)), now + kTakenFor};
    }
    if (--host->going < kHostConnections) --m_connections;
    // (One that gave way to another attempt of its host, or went behind an earlier request of it,
    // goes again at once; one not acted on as its host's pause allows.)
    if (!gaveWay && !wentBehind && unacted == Transfer::Unacted::No) host->heldAt = std::max(1, host->going);
    host->wait(transfer->place(), transfer);
    ++m_waiting;
    awaitSettling(transfer->hostKey());
    // One that gave way waits for the network still, as the attempt it gave way to.
    if (gaveWay)
        transfer->waitsForNetwork();
    else
        transfer->waitsItsTurn();
}

// Over HTTP/2, requests of `key` that came before `place` and are still making connections of
// their own (nothing sent: they went while the host had no settled connection) go back to their
// places, to go before it on the connection it takes: within a host every request goes in the
// order it came. (Over HTTP/1.1 each request has a connection of its own anyway, whose requests
// race each other to the server.)
bool CurlLoop::takeBackBefore(const QByteArray &key, HostQueue &host, quint64 place)
{
    if (!host.multiplexes || host.making == 0) return false;
    std::vector<std::shared_ptr<Transfer>> behind;
    for (const auto &transfer : m_transfers)
        if (transfer->place() < place && transfer->makingOwnConnection() && m_hostOf[transfer.get()] == key)
            behind.push_back(transfer);
    for (const auto &transfer : behind) {
        endRacer(*transfer);
        curl_multi_remove_handle(m_multi, transfer->easy());
        m_transfers.erase(transfer);
        uncount(host, *transfer);
        if (--host.going < kHostConnections) --m_connections;
        transfer->takenBack();
        host.wait(transfer->place(), transfer);
        ++m_waiting;
    }
    return !behind.empty();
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
    endRacer(*transfer);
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
            // A host with nothing under way is forgotten (whether it speaks HTTP/2 is learnt again
            // from its kept connections, whether it is reached from its next request).
            if (host.going == 0 && host.waiting.empty()) {
                std::erase_if(m_waitEnds, [&](const auto &wait) { return wait.second == it->first; });
                m_hosts.erase(it);
            }
        }
        m_hostOf.erase(key);
    }
    transfer->cleanUp();
    admitWaiting();
}

} // namespace platform::http
