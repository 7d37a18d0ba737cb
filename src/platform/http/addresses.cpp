// A host's addresses in the network loop: which its new connections dial first, what they learn of
// each, and the race of a lone attempt at the name's next address (curlloop.h states the rules).

#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"

#include <algorithm>

namespace platform::http {

CurlLoop::Pass CurlLoop::passesOver(const Transfer &transfer, const QByteArray &address, bool mayRace,
                                    bool mayPassDead) const
{
    const HostQueue *host = hostOf(transfer);
    if (!host) return Pass::No;
    const QByteArray key = transfer.hostKey();
    const auto dialledByAnother = [&](const QByteArray &dialled) {
        return std::any_of(m_transfers.begin(), m_transfers.end(), [&](const auto &other) {
            const auto otherKey = m_hostOf.find(other.get());
            return other.get() != &transfer && other->dialling() == dialled && otherKey != m_hostOf.end() &&
                   otherKey->second == key;
        });
    };
    // A host not reached: another attempt dials it, and this one races the next address.
    if (mayRace && !host->reached && dialledByAnother(address)) return Pass::Raced;
    // What its addresses were known as orders them, and decides nothing alone: the live one first
    // (an attempt that fails there goes again at every address, and a lone one is raced).
    if (mayPassDead && !host->liveAddress.isEmpty() && address != host->liveAddress &&
        host->deadAddresses.count(address))
        return Pass::Dead;
    return Pass::No;
}

void CurlLoop::opens(curl_socket_t socket, const Transfer &transfer)
{
    m_openedBy[socket] = &transfer;
}

bool CurlLoop::opened(curl_socket_t socket, const Transfer &transfer) const
{
    const auto it = m_openedBy.find(socket);
    return it != m_openedBy.end() && it->second == &transfer;
}

void CurlLoop::connected(const Transfer &transfer, curl_socket_t socket, const QByteArray &address,
                         const std::vector<QByteArray> &tried)
{
    holdsSocket(socket, transfer.connection());
    const auto known = m_known.find(transfer.connection());
    if (known != m_known.end()) known->second.socket = socket;
    HostQueue *host = hostOf(transfer);
    if (!host) {
        m_endingRacers.insert(&transfer);
        return;
    }
    host->liveAddress = address;
    for (const QByteArray &other : tried)
        if (other != address) host->deadAddresses.insert(other);
    // A racer that has not connected by now dials an address that did not answer first.
    const auto racer = m_racers.find(&transfer);
    if (racer != m_racers.end() && !racer->second.dialling.isEmpty() && racer->second.dialling != address)
        host->deadAddresses.insert(racer->second.dialling);
    // (Ended once libcurl's call returns: this is inside one of its callbacks.)
    m_endingRacers.insert(&transfer);
    // The host's other attempts at addresses that did not answer first go on to the next at once.
    const QByteArray key = transfer.hostKey();
    for (const auto &other : m_transfers) {
        if (other.get() == &transfer) continue;
        const auto otherKey = m_hostOf.find(other.get());
        if (otherKey == m_hostOf.end() || otherKey->second != key) continue;
        const QByteArray given = other->cutShort(address);
        if (!given.isEmpty()) host->deadAddresses.insert(given);
    }
    rememberAddresses(key, *host);
}

void CurlLoop::rememberAddresses(const QByteArray &key, const HostQueue &host)
{
    m_addresses[key] = {host.liveAddress, host.deadAddresses, std::chrono::steady_clock::now() + kAddressesKeptFor};
}

void CurlLoop::raceLoneAttempt(const QByteArray &key)
{
    const auto it = m_hosts.find(key);
    if (it == m_hosts.end() || it->second.reached || it->second.going != 1 || !it->second.waiting.empty()) return;
    const auto lone = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const auto &t) {
        const auto of = m_hostOf.find(t.get());
        return of != m_hostOf.end() && of->second == key;
    });
    if (lone == m_transfers.end() || !(*lone)->connection().isEmpty() || m_racers.count(lone->get())) return;
    // The racer's connection counts toward the process's bound as any other.
    if (descriptorsHeld() >= m_bound) return;
    Transfer &transfer = **lone;
    // Its name not looked up yet: looked at again a while later.
    if (transfer.dialling().isEmpty()) {
        m_waitEnds.insert({std::chrono::steady_clock::now() + kFirstAnswerWait, key});
        return;
    }
    // Its address answered (a slow TLS handshake, or a proxy's answer, is under way there): there
    // is nothing to race.
    if (transfer.addressAnswered()) return;
    CURL *e = curl_easy_duphandle(transfer.easy());
    if (!e) return;
    curl_easy_setopt(e, CURLOPT_SHARE, m_share);
    curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onRacerSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &transfer);
    // Connected, it ends before its request would go (the request is the attempt's alone).
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onRacerConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, nullptr);
    m_racers[&transfer] = {e, {}, {}};
    ++m_connections;
    if (curl_multi_add_handle(m_multi, e) != CURLM_OK) endRacer(transfer);
}

void CurlLoop::racerDials(const Transfer &transfer, const QByteArray &address)
{
    const auto racer = m_racers.find(&transfer);
    if (racer != m_racers.end()) racer->second.dialling = address;
}

void CurlLoop::racerConnected(const Transfer &transfer, const QByteArray &address)
{
    const auto racer = m_racers.find(&transfer);
    if (racer != m_racers.end()) racer->second.connected = address;
}

void CurlLoop::endRacer(const Transfer &transfer)
{
    const auto racer = m_racers.find(&transfer);
    if (racer == m_racers.end()) return;
    CURL *e = racer->second.easy;
    m_racers.erase(racer);
    --m_connections;
    curl_multi_remove_handle(m_multi, e);
    curl_easy_cleanup(e);
}

void CurlLoop::racerDone(const Transfer &transfer, CURLcode code)
{
    const auto racer = m_racers.find(&transfer);
    if (racer == m_racers.end()) return;
    const QByteArray live = code == CURLE_ABORTED_BY_CALLBACK ? racer->second.connected : QByteArray();
    endRacer(transfer);
    HostQueue *host = hostOf(transfer);
    if (live.isEmpty() || !host || !transfer.makingConnection()) return;
    // The racer connected first: the attempt gives up its address for the racer's.
    host->liveAddress = live;
    const auto it =
        std::find_if(m_transfers.begin(), m_transfers.end(), [&](const auto &t) { return t.get() == &transfer; });
    if (it == m_transfers.end()) return;
    const QByteArray given = (*it)->cutShort(live);
    if (!given.isEmpty()) host->deadAddresses.insert(given);
    rememberAddresses(transfer.hostKey(), *host);
}

} // namespace platform::http
