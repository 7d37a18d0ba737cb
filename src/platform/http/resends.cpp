// When a request goes again: a redirect's next hop, libcurl's resend on a new connection when a
// kept one ended without an answer, and a request an HTTP/2 server did not act on (and the pause of
// a host whose server acts on nothing).

#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"
#include "platform/http/transport.h"
#include "platform/http/urlerrors.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace platform::http {

namespace {
// Whether sending `method` twice does what sending it once does (the idempotent methods).
bool repeatable(const QByteArray &method)
{
    for (const char *m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
        if (method == m) return true;
    return false;
}

// The numeric address a socket is about to dial.
QByteArray addressOf(const curl_sockaddr &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address.addr).sin_addr, text, sizeof text);
    else if (address.family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address.addr).sin6_addr, text, sizeof text);
    return QByteArray(text);
}
} // namespace

// The connection just made for the hop is the socket of those opened with its local port: the loop
// knows it by that socket until libcurl closes it, and the addresses tried before as not answering.
void Transfer::noteConnected(CurlLoop &loop, int localPort, const char *remoteAddress)
{
    curl_socket_t made = CURL_SOCKET_BAD;
    std::vector<QByteArray> tried;
    for (const auto &[socket, address] : m_opened) {
        tried.push_back(address);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length) != 0) continue;
        const int port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(local).sin6_port)
                                                     : ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port);
        if (port == localPort) made = socket;
    }
    m_opened.clear();
    if (made != CURL_SOCKET_BAD) loop.connected(*this, made, QByteArray(remoteAddress), tried);
}

// libcurl makes a connection for the transfer: only where its host has room for one more (else
// the transfer ends in libcurl at once, having sent nothing, and goes back to its host's queue).
curl_socket_t Transfer::onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(self);
    CurlLoop *loop = CurlLoop::instance();
    // The loop has ended (the application's end has begun): no connection is made any more.
    if (!loop) return CURL_SOCKET_BAD;
    // libcurl would send again at once a request its server did not act on: it goes back to its
    // host's queue instead (bounded and paced there), making no connection.
    if (purpose == CURLSOCKTYPE_IPCXN && t->sentAgainUnacted()) {
        t->holdBackUnacted();
        return CURL_SOCKET_BAD;
    }
    if (purpose == CURLSOCKTYPE_IPCXN && !loop->roomForConnection(*t)) {
        t->m_heldBack = true;
        return CURL_SOCKET_BAD;
    }
    const QByteArray dialled = addressOf(*address);
    // An address of the host that did not answer while another does, or (none has yet) one that
    // another attempt of the host is dialling: libcurl goes on to the next.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        // (An attempt that fails after passing one goes again, at every address this time.)
        const CurlLoop::Pass pass = loop->passesOver(*t, dialled, !t->m_raced, !t->m_wentBack);
        if (pass == CurlLoop::Pass::Raced) t->m_raced = true;
        if (pass != CurlLoop::Pass::No) {
            t->m_passedOne = true;
            return CURL_SOCKET_BAD;
        }
    }
    if (!std::exchange(t->m_makingConnection, true)) loop->makesConnection(*t);
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        t->m_opened.emplace_back(socket, dialled);
        loop->opens(socket, *t);
    }
    return socket;
}

curl_socket_t Transfer::onRacerSocket(void *self, curlsocktype purpose, curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(self);
    CurlLoop *loop = CurlLoop::instance();
    if (!loop) return CURL_SOCKET_BAD;
    const QByteArray dialled = addressOf(*address);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        if (dialled == t->dialling()) return CURL_SOCKET_BAD;
        loop->racerDials(*t, dialled);
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int Transfer::onRacerConnected(void *self, char *remoteAddress, char *, int, int)
{
    if (CurlLoop *loop = CurlLoop::instance()) loop->racerConnected(*static_cast<Transfer *>(self), remoteAddress);
    return CURL_PREREQFUNC_ABORT;
}

// A connection is ready (connected, TLS done) and the request is about to go: the first time, after
// a redirect, or again after its connection ended.
int Transfer::onConnected(void *self, char *remoteAddress, char *localAddress, int remotePort, int localPort)
{
    auto *t = static_cast<Transfer *>(self);
    if (t->over()) return CURL_PREREQFUNC_ABORT;
    if (t->m_sent > 0 && !t->m_headComplete && t->m_headStarted) {
        // The last head was cut short: libcurl may go on to a redirect it half read.
        t->fail(UrlError::NetworkConnectionLost, QStringLiteral("the connection ended inside the answer's head"));
        return CURL_PREREQFUNC_ABORT;
    }
    // A request its server refused (HTTP/2) was not acted on, and may go again whatever its method:
    // it goes back to its host's queue (on a kept connection libcurl makes none for it).
    if (t->sentAgainUnacted()) {
        t->holdBackUnacted();
        return CURL_PREREQFUNC_ABORT;
    }
    t->m_refused = false;
    t->m_stream = -1;
    t->m_goawayLast = -1;
    const QByteArray connection = QByteArray(localAddress) + ' ' + QByteArray::number(localPort) + ' ' + remoteAddress +
                                  ' ' + QByteArray::number(remotePort);
    CurlLoop *ready = CurlLoop::instance();
    if (ready && !t->m_makingConnection && !ready->mayShare(*t, connection, t->overHttp2())) {
        // libcurl put the request beside another on a connection that has had no answer, or that
        // speaks HTTP/1.1: it goes back to its host's queue, unsent. (One that waits only for
        // libcurl to read what came on the connection goes again once it has, as one that went
        // behind another: its host takes no fewer at once for it.)
        t->m_heldBack = true;
        t->m_wentBehind = ready->awaitsRead(*t, connection);
        return CURL_PREREQFUNC_ABORT;
    }
    if (ready && !t->m_makingConnection && ready->earlierHeldBack(*t)) {
        // A request of its host that came before it was just held back: it goes back to its place
        // behind that one, unsent (within a host every request goes in the order it came).
        t->m_heldBack = true;
        t->m_wentBehind = true;
        return CURL_PREREQFUNC_ABORT;
    }
    const QByteArray from = std::exchange(t->m_connection, connection);
    if (CurlLoop *loop = ready) {
        // (Counted as making a connection until now.)
        const bool made = std::exchange(t->m_makingConnection, false);
        if (made) loop->madeConnection(*t);
        loop->placed(*t, from);
        if (made) t->noteConnected(*loop, localPort, remoteAddress);
        t->m_wentFirst = made;
    }
    if (t->m_sent > 0 && !t->m_headComplete && !repeatable(t->m_hop.method)) {
        // libcurl sends a request again on a new connection when a kept one ended without a byte of
        // an answer; the server may have acted on it all the same. Only a request that may be
        // repeated goes again; for any other the caller's own rule decides.
        t->fail(UrlError::NetworkConnectionLost, QStringLiteral("the connection ended before an answer"));
        return CURL_PREREQFUNC_ABORT;
    }
    ++t->m_sent;
    // The host is reached: more requests may go to it at once.
    if (CurlLoop *loop = CurlLoop::instance()) loop->reached(*t);
    t->m_headStarted = false;
    t->m_headComplete = false;
    t->moved(0);
    return CURL_PREREQFUNC_OK;
}

// Whether the connection the request is on agreed on HTTP/2 in its TLS handshake (libcurl's choice
// of a connection for a request does not always heed it: see CurlLoop::mayShare()).
bool Transfer::overHttp2() const
{
    curl_tlssessioninfo *tls = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
        tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals)
        return false;
    const unsigned char *protocol = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(static_cast<const SSL *>(tls->internals), &protocol, &length);
    return QByteArrayView(protocol, qsizetype(length)) == "h2";
}

// libcurl's notes on the transfer. Five tell what no other interface does: the HTTP/2 stream the
// request went on (which also tells that its host speaks HTTP/2), a server going away (the last
// stream it took), a refused stream that libcurl sends again by itself, bytes after an answer
// without a body (which libcurl drops from what it has read, and which tell that the connection
// holds something no request asked for: it is not kept), and a connection speaking HTTP/1.1.
// Everything else is passed over at once. This is libcurl's debug text, not its interface (7.88
// tells none of these otherwise): should another version word a note otherwise, the note tells
// nothing here, and the request fails safe: libcurl's own resends stay its five, a request that
// may not be repeated fails as lost rather than go twice, and nothing loops.
int Transfer::onNote(CURL *, curl_infotype type, char *data, size_t size, void *self)
{
    if (type != CURLINFO_TEXT) return 0;
    auto *t = static_cast<Transfer *>(self);
    const QByteArrayView note(data, qsizetype(size));
    unsigned number = 0;
    if (note.startsWith("Using Stream ID: ") && std::sscanf(data, "Using Stream ID: %u", &number) == 1) {
        t->m_stream = qint64(number);
        // Its host's connections carry HTTP/2: more of its requests may share them.
        if (CurlLoop *loop = CurlLoop::instance()) loop->multiplexed(*t);
    } else if (note.startsWith("recveived GOAWAY") && note.contains("last_stream=")) {
        const QByteArrayView last = note.sliced(note.indexOf("last_stream=") + 12);
        bool ok = false;
        const qint64 stream = last.toByteArray().trimmed().toLongLong(&ok);
        // Told to whichever transfer was reading the connection: it concerns every one on it.
        if (ok && !t->m_connection.isEmpty())
            if (CurlLoop *loop = CurlLoop::instance())
                for (const auto &other : loop->transfers())
                    if (other->m_connection == t->m_connection) other->m_goawayLast = stream;
    } else if (note.startsWith("REFUSED_STREAM, retrying")) {
        t->m_refused = true;
    } else if (note.startsWith("Excess found")) {
        t->m_excess = true;
    } else if (note.startsWith("using HTTP/1") || note.contains("did not agree on a protocol")) {
        // A connection of its host speaks HTTP/1.1 (after a server that spoke HTTP/2 went away).
        if (CurlLoop *loop = CurlLoop::instance()) loop->spokeHttp1(*t);
    }
    // libcurl starts the request over: a message it kept so far was about the attempt before.
    if (note.contains("retrying a fresh connect")) t->m_earlierMessage = t->m_message[0] != '\0';
    return 0;
}

// How the hop ended in libcurl: an answer or a failure, or (held back) back to its host's queue.
void Transfer::done(CURLcode code)
{
    if (m_end) return;
    if (m_stopped) {
        finish(Error::cancellation());
        return;
    }
    // Refused a connection by its host's bound: the loop takes it back to its host's queue.
    if (m_heldBack) return;
    // Its server did not act on it (a stream refused, or beyond the last one a server going away
    // took): back to its place in its host's queue, whatever its method.
    if (code != CURLE_OK && refused() && !m_headStarted) {
        holdBackUnacted();
        return;
    }
    // Its connection was refused or lost before the request went on it, while its server keeps
    // another of its host's (it took no more), or the loop cut its attempt short: back to its place.
    long proxyStatus = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (code != CURLE_OK && m_sent == 0 && proxyStatus < 300 && lostBeforeSent(code)) {
        const CurlLoop *loop = CurlLoop::instance();
        if (m_cutShort || m_passedOne) {
            m_heldBack = true;
            return;
        }
        // (A few times in a hop: a server that loses every new connection while it keeps one is
        // no server that took fewer.)
        if (m_lostConnections < kMaxLostConnections && loop && loop->connectionsTaken(*this) > 0) {
            ++m_lostConnections;
            m_lostConnection = true;
            m_heldBack = true;
            return;
        }
    }
    if (code == CURLE_OK) {
        // Bytes followed an answer without a body: its connection is not taken again.
        if (m_excess) closeExcessConnection();
        // libcurl takes a head that the connection's end cut short as a whole one.
        if (!m_headComplete) {
            fail(UrlError::NetworkConnectionLost, QStringLiteral("the connection ended inside the answer's head"));
            return;
        }
        if (m_next) {
            finish(Response{});
            return;
        }
        // An answer that only the end of its TLS connection frames is whole only when the
        // server closed the connection itself: a TCP end without the closing alert may be
        // anyone on the path cutting it short.
        if (m_closingSsl && !m_closingAlert) {
            fail(UrlError::NetworkConnectionLost,
                 QStringLiteral("the secure connection ended without the server closing it"));
            return;
        }
        finish(response(std::move(m_answer)));
        return;
    }
    // libcurl gave up making a connection within the idle limit: the network was silent.
    if (code == CURLE_OPERATION_TIMEDOUT && m_sent == 0) m_silent = true;
    if (code == CURLE_OUT_OF_MEMORY && !m_headComplete) {
        // libcurl refuses a head line longer than it holds as if memory had run out.
        fail(UrlError::CannotParseResponse, QStringLiteral("a line of the answer's head is too long"));
        return;
    }
    if (!m_headComplete && !m_earlierMessage && std::strstr(m_message, "nghttp2_session_mem_recv() returned -902")) {
        // Over HTTP/2 libcurl refuses a header block larger than it holds (128 KiB) from its own
        // callback, before any of it is handed over.
        fail(UrlError::CannotParseResponse, QStringLiteral("the answer's head is too long"));
        return;
    }
    if (proxyStatus >= 300) {
        // The proxy answered the tunnel's request with a refusal: no connection was lost.
        if (proxyStatus == 407)
            fail(UrlError::UserAuthenticationRequired, QStringLiteral("the proxy asks for a user name and password"));
        else
            fail(UrlError::CannotConnectToHost,
                 QStringLiteral("the proxy refused the connection (%1)").arg(proxyStatus));
        return;
    }
    long verifyResult = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    // libcurl keeps the transfer's first message: one from an attempt before the last (the request
    // went again after its connection died) says nothing of how the last one ended.
    const char *own = m_earlierMessage ? "" : m_message;
    const QString message = QString::fromUtf8(own[0] ? own : curl_easy_strerror(code));
    Error error = Error::url(urlErrorFor(code, verifyResult, own), message);
    long systemError = 0;
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &systemError);
    error.systemError = int(systemError);
    finish(std::move(error));
}

// The server did not act on the last request: it refused its stream, or said it was going away
// and named a last stream before the request's own.
bool Transfer::refused() const
{
    return m_refused || wentAway();
}

// libcurl sends the request again by itself, after no byte of an answer, and its server refused it.
bool Transfer::sentAgainUnacted() const
{
    return m_sent > 0 && !m_headStarted && refused();
}

bool Transfer::wentAway() const
{
    return m_stream > 0 && m_goawayLast >= 0 && m_stream > m_goawayLast;
}

void Transfer::holdBackUnacted()
{
    m_heldBack = true;
    m_unacted = wentAway() ? Unacted::WentAway : Unacted::Refused;
}

bool CurlLoop::awaitsRead(const Transfer &transfer, const QByteArray &connection)
{
    if (!unreadOn(connection)) return false;
    if (HostQueue *host = hostOf(transfer)) host->awaitsRead = true;
    return true;
}

bool CurlLoop::unreadOn(const QByteArray &connection) const
{
    const auto known = m_known.find(connection);
    return known != m_known.end() && !known->second.answered && unread(known->second.socket);
}

void CurlLoop::pause(const QByteArray &key)
{
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_pauses, [now](const auto &p) { return p.second.second + kPauseForgottenAfter <= now; });
    const auto [it, first] = m_pauses.try_emplace(key, kFirstPause, now);
    // (Requests not acted on together, during one pause, make it longer once.)
    if (it->second.second > now) return;
    if (!first) it->second.first = std::min(it->second.first * 2, kLongestPause);
    it->second.second = now + it->second.first;
}

std::optional<std::chrono::steady_clock::time_point> CurlLoop::pausedUntil(const QByteArray &key) const
{
    const auto it = m_pauses.find(key);
    if (it == m_pauses.end() || it->second.second <= std::chrono::steady_clock::now()) return std::nullopt;
    return it->second.second;
}

void Transfer::endUnacted(Unacted why)
{
    if (why == Unacted::WentAway)
        fail(UrlError::CannotConnectToHost,
             QStringLiteral("the server went away %1 times before taking the request").arg(m_strikes));
    else
        fail(UrlError::CannotConnectToHost,
             QStringLiteral("the server refused the request %1 times without acting on it").arg(m_strikes));
}

// How a hop ends whose connection failed before its request went on it: refused, reset, or ended
// under its TLS handshake (not a certificate refused, nor a limit).
bool Transfer::lostBeforeSent(CURLcode code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_SSL_CONNECT_ERROR || code == CURLE_RECV_ERROR ||
           code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING;
}

QByteArray Transfer::dialling() const
{
    return m_makingConnection && !m_opened.empty() ? m_opened.back().second : QByteArray();
}

bool Transfer::addressAnswered() const
{
    if (dialling().isEmpty()) return false;
    const CurlLoop *loop = CurlLoop::instance();
    const curl_socket_t socket = m_opened.back().first;
    // (Only a socket libcurl has not closed yet: its number may be another descriptor's since.)
    if (!loop || !loop->opened(socket, *this)) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

QByteArray Transfer::cutShort(const QByteArray &live)
{
    const QByteArray address = dialling();
    if (address.isEmpty() || address == live) return {};
    CurlLoop *loop = CurlLoop::instance();
    const curl_socket_t socket = m_opened.back().first;
    // Only a socket libcurl has not closed yet (its number may be another descriptor's since).
    if (!loop || !loop->opened(socket, *this)) return {};
    // Its connect fails at once: libcurl goes on to the name's next address.
    ::shutdown(socket, SHUT_RDWR);
    m_cutShort = true;
    return address;
}

// The connection that held bytes after an answer without a body is closed under libcurl, outside
// its calls (it is back among the kept ones by now): libcurl finds it ended when it would next take
// it, and opens another.
void Transfer::closeExcessConnection()
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

} // namespace platform::http
