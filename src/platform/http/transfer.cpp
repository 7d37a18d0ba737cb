#include "platform/http/transfer.h"
#include "platform/http/curlloop.h"
#include "platform/http/trustedroots.h"

#include <QFile>
#include <QHostAddress>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform::http {

namespace {
// The most of a redirect's body read past (they are a line or a short page).
constexpr qint64 kMaxRedirectBodyBytes = 64 * 1024;
} // namespace

Mailbox::Mailbox() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Mailbox::~Mailbox()
{
    if (m_fd >= 0) ::close(m_fd);
}

void Mailbox::tell(std::weak_ptr<Transfer> transfer)
{
    std::lock_guard lock(m_lock);
    m_told.push_back(std::move(transfer));
    if (m_told.size() > 1) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

std::vector<std::weak_ptr<Transfer>> Mailbox::take()
{
    std::lock_guard lock(m_lock);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
    return std::exchange(m_told, {});
}

Transfer::Transfer(Request request, bool streamed, bool toldProgress, bool reuse, std::shared_ptr<Mailbox> mailbox)
    : m_request(std::move(request)), m_streamed(streamed), m_toldProgress(toldProgress), m_reuse(reuse),
      m_mailbox(std::move(mailbox))
{
}

Transfer::~Transfer() = default;

std::deque<TransferEvent> Transfer::takeEvents()
{
    std::lock_guard lock(m_eventLock);
    m_told = false;
    return std::exchange(m_events, {});
}

void Transfer::post(TransferEvent event)
{
    std::lock_guard lock(m_eventLock);
    // Bytes that moved one after another are told as one.
    if (event.kind == TransferEvent::Kind::Moved && !m_events.empty() &&
        m_events.back().kind == TransferEvent::Kind::Moved)
        m_events.back().bytes += event.bytes;
    else
        m_events.push_back(std::move(event));
    if (m_told) return;
    m_told = true;
    m_mailbox->tell(weak_from_this());
}

void Transfer::cancel()
{
    m_cancelled = true;
    m_stopped = true;
    TransferEvent event;
    event.kind = TransferEvent::Kind::End;
    event.result = Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    post(std::move(event));
    // A hand-off under way on another thread ends before this returns; the next one finds the
    // request cancelled. No thread waits for one that waits, through other hand-offs, for it.
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard waits(s_waits);
        for (const Transfer *at = this;;) {
            const std::thread::id holder = at->m_handingOnThread;
            if (holder == std::thread::id()) break;
            if (holder == self) return;
            const auto next = s_waitingFor.find(holder);
            if (next == s_waitingFor.end()) break;
            at = next->second;
        }
        if (m_handingOnThread == std::thread::id()) return;
        s_waitingFor[self] = this;
    }
    {
        std::lock_guard wait(m_handOffLock);
    }
    std::lock_guard waits(s_waits);
    s_waitingFor.erase(self);
}

Transfer::HandingOn::HandingOn(Transfer &transfer) : m_transfer(transfer), m_lock(transfer.m_handOffLock)
{
    std::lock_guard waits(s_waits);
    m_transfer.m_handingOnThread = std::this_thread::get_id();
    ++m_transfer.m_handingOnDepth;
}

Transfer::HandingOn::~HandingOn()
{
    std::lock_guard waits(s_waits);
    if (--m_transfer.m_handingOnDepth == 0) m_transfer.m_handingOnThread = {};
}

void Transfer::moved(qint64 bytes)
{
    m_wait = Wait::Bytes;
    TransferEvent event;
    event.bytes = bytes;
    post(std::move(event));
}

void Transfer::waitsItsTurn()
{
    if (std::exchange(m_wait, Wait::Turn) == Wait::Turn) return;
    TransferEvent event;
    event.kind = TransferEvent::Kind::Waiting;
    post(std::move(event));
}

void Transfer::goesOn(bool ownConnection)
{
    m_own = ownConnection;
    if (ownConnection) m_makingConnection = true;
    if (!m_alwaysFresh) curl_easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, ownConnection ? 1L : 0L);
}

void Transfer::publishEnd()
{
    if (!m_end || m_endTold) return;
    m_endTold = true;
    TransferEvent event;
    if (m_next && m_end->ok()) {
        event.kind = TransferEvent::Kind::Redirect;
        event.next = *m_next;
        event.status = m_nextStatus;
    } else {
        event.kind = TransferEvent::Kind::End;
        event.result = std::move(*m_end);
    }
    post(std::move(event));
}

void Transfer::cleanUp()
{
    stopWatchingClosingAlert();
    if (m_easy) curl_easy_cleanup(std::exchange(m_easy, nullptr));
    if (m_headers) curl_slist_free_all(std::exchange(m_headers, nullptr));
    if (m_connectTo) curl_slist_free_all(std::exchange(m_connectTo, nullptr));
}

QByteArray Transfer::hostKey() const
{
    const QUrl &url = m_hop.url;
    const QString scheme = url.scheme().toLower();
    return scheme.toUtf8() + "://" + url.host(QUrl::FullyEncoded).toLower().toUtf8() + ':' +
           QByteArray::number(url.port(scheme == QLatin1String("https") ? 443 : 80)) + ' ' +
           m_request.dialAddress.toUtf8() + ' ' + m_request.boundInterface.toUtf8() + ' ' + m_hop.proxy;
}

bool Transfer::setUp(CURLSH *share)
{
    // A hop of its own: what the last one learnt goes.
    m_end.reset();
    m_endTold = false;
    m_wait = Wait::None;
    m_makingConnection = false;
    m_own = false;
    m_opened.clear();
    m_heldBack = false;
    m_lostConnection = false;
    m_cutShort = false;
    m_wentBehind = false;
    m_passedOne = false;
    m_raced = false;
    m_wentBack = false;
    m_lostConnections = 0;
    m_unacted = Unacted::No;
    m_strikes = 0;
    m_wentFirst = false;
    m_refused = false;
    m_stream = -1;
    m_goawayLast = -1;
    m_connection.clear();
    m_next.reset();
    m_nextStatus = 0;
    m_skippedBytes = 0;
    m_message[0] = '\0';
    m_earlierMessage = false;
    m_answer.clear();
    m_headBytes = 0;
    m_bodyBytes = 0;
    m_declared = -1;
    m_delivering = false;
    m_sent = 0;
    m_headStarted = false;
    m_headComplete = false;
    m_lastDown = 0;
    m_lastUp = 0;
    m_excess = false;
    m_closingAlert = false;

    if (m_hop.proxyUnusable) {
        fail(UrlError::CannotConnectToHost,
             QStringLiteral("the desktop's proxy settings name no proxy of a kind this client can use"));
        return false;
    }
    m_easy = curl_easy_init();
    if (!m_easy) {
        fail(UrlError::Unknown, QStringLiteral("the transfer could not be set up"));
        return false;
    }
    CURL *e = m_easy;
    const QUrl &url = m_hop.url;
    const bool secure = url.scheme().toLower() == QLatin1String("https");
    m_urlBytes = url.toEncoded();
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_URL, m_urlBytes.constData());
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_message);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by the caller's side, a hop at a time.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // No content coding is asked for (the answers are small JSON or archives compressed
    // already), and libcurl decodes none: see uncoded().
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A kept connection idle longer than this is not taken again (its server may have closed it).
    // The loop hears of every socket closed.
    if (CurlLoop *loop = CurlLoop::instance()) {
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, loop->idleSeconds());
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &CurlLoop::onClose);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, loop);
    }
    // Every connection libcurl makes for the hop passes its host's bound first (libcurl waits for
    // no connection being made: requests started together wait in their host's queue instead).
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    // HTTP/2 (over TLS only): room for a whole header block at once (libcurl holds up to 128 KiB
    // of one). With less, libcurl 7.88 hands a block over a buffer's worth at a time, and only
    // when more bytes arrive: a large head would wait for bytes that never come, and one on a
    // connection that carries another stream is sometimes lost ("HTTP/0.9"). Plain HTTP keeps
    // libcurl's own 16 KiB: its heads come a line at a time whatever the buffer.
    if (secure) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 129L * 1024);
    // A connection's making may take the request's idle limit at each address: libcurl gives the
    // first of several half of what is left, so it is given twice the limit (the caller's side ends
    // the request at its own limit all the same). A live first address that answers within the
    // limit is never given up for the next; a dead one is raced by the host's next attempts, or by a
    // racer of the loop's own (CurlLoop::passesOver(), CurlLoop::raceLoneAttempt()).
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     long(std::clamp<qint64>(m_request.timeout.count(), 1, std::numeric_limits<long>::max() / 2) * 2));
    if (!m_reuse) {
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    // TLS: the peer and its name always checked, against the system's roots and, in
    // development, one more.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The roots come from memory (trustedroots.h), put in place as the connection's TLS context is
    // made; libcurl reads none of its own (its file and its cache of it are off). The name of the
    // extra file, when there is one, keeps connections verified against other roots apart (libcurl
    // reads that small file alone). The extra file is read at every request, so that one written
    // later is picked up.
    QByteArray extraRoots;
    if (!m_hop.extraRootsFile.isEmpty()) {
        QFile extra(m_hop.extraRootsFile);
        if (extra.open(QIODevice::ReadOnly)) extraRoots = extra.readAll();
    }
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (extraRoots.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    } else {
        m_extraCaName = QFile::encodeName(m_hop.extraRootsFile);
        curl_easy_setopt(e, CURLOPT_CAINFO, m_extraCaName.constData());
    }
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trustedroots::storeWith(extraRoots));

    // A request bound to an interface goes there alone: no proxy, no kept connection, no
    // redirect followed.
    const bool bound = !m_request.boundInterface.isEmpty();
    m_alwaysFresh = !m_reuse || bound;
    if (bound) {
        m_interface = "if!" + m_request.boundInterface.toUtf8();
        curl_easy_setopt(e, CURLOPT_INTERFACE, m_interface.constData());
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (!m_request.dialAddress.isEmpty()) {
        const QByteArray port = QByteArray::number(url.port(secure ? 443 : 80));
        QByteArray address = m_request.dialAddress.toUtf8();
        if (QHostAddress(m_request.dialAddress).protocol() == QAbstractSocket::IPv6Protocol)
            address = '[' + address + ']';
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol) host = '[' + host + ']';
        m_connectTo = curl_slist_append(nullptr, (host + ':' + port + ':' + address + ':' + port).constData());
        curl_easy_setopt(e, CURLOPT_CONNECT_TO, m_connectTo);
    }
    if (!bound && !m_hop.proxy.isEmpty()) curl_easy_setopt(e, CURLOPT_PROXY, m_hop.proxy.constData());

    // The method and the body.
    const QByteArray &method = m_hop.method;
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m_hop.sendsBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_request.body.constData());
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    // The headers, in order (checked by the caller's side). The framing and the connection are
    // libcurl's.
    bool namesAgent = false;
    for (const auto &[name, value] : m_hop.headers) {
        namesAgent = namesAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        // "Name;" sends a header with an empty value ("Name:" would remove libcurl's own).
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headers = curl_slist_append(m_headers, line.constData());
    }
    // A body goes at once, without waiting for the server's consent.
    m_headers = curl_slist_append(m_headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headers);
    if (!namesAgent) curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0");

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // What libcurl tells of HTTP/2 streams and of servers going away (see onNote).
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Transfer::onNote);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    return true;
}

void Transfer::finish(Result result)
{
    if (m_end) return;
    m_end = std::move(result);
}

void Transfer::tooLarge()
{
    fail(UrlError::DataLengthExceedsMaximum,
         QStringLiteral("the answer is larger than %1 bytes").arg(m_request.maxBodyBytes));
}

// The body as it came: counted against the limit, then handed on.
size_t Transfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<Transfer *>(self);
    const size_t n = size * count;
    if (t->over()) return 0;
    if (t->m_next) {
        // A redirect's body: read past, within a bound of its own (the answer's limit is the answer's).
        t->m_skippedBytes += qint64(n);
        if (t->m_skippedBytes > kMaxRedirectBodyBytes) {
            t->fail(UrlError::DataLengthExceedsMaximum,
                    QStringLiteral("a redirect's body is larger than %1 bytes").arg(kMaxRedirectBodyBytes));
            return 0;
        }
        t->moved(0);
        return n;
    }
    t->m_bodyBytes += qint64(n);
    if (t->m_bodyBytes > t->m_request.maxBodyBytes) {
        t->tooLarge();
        return 0;
    }
    const QByteArrayView chunk(data, qsizetype(n));
    TransferEvent event;
    event.kind = TransferEvent::Kind::Progress;
    if (t->m_delivering && t->m_toldProgress) {
        curl_off_t wire = 0;
        curl_easy_getinfo(t->m_easy, CURLINFO_SIZE_DOWNLOAD_T, &wire);
        event.received = qint64(wire);
        event.expected = t->m_declared;
    }
    if (t->m_streamed) {
        event.kind = TransferEvent::Kind::Body;
        event.chunk = chunk.toByteArray();
        t->post(std::move(event));
        return n;
    }
    t->m_answer.append(chunk);
    if (event.received >= 0)
        t->post(std::move(event));
    else
        t->moved(0);
    return n;
}

// Bytes on the wire, up and down: what moves counts as progress.
int Transfer::onProgress(void *self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *t = static_cast<Transfer *>(self);
    if (t->over()) return 1;
    if (down < t->m_lastDown) t->m_lastDown = 0;
    if (down != t->m_lastDown || up != t->m_lastUp) {
        const qint64 more = down > t->m_lastDown ? qint64(down - t->m_lastDown) : 0;
        t->m_lastDown = down;
        t->m_lastUp = up;
        t->moved(more);
    }
    return 0;
}

} // namespace platform::http
