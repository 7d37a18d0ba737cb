#include "platform/http/transfer.h"
#include "platform/http/curlloop.h"
#include "platform/http/proxysettings.h"
#include "platform/http/trustedroots.h"
#include "platform/http/urlerrors.h"

#include <QFile>
#include <QHostAddress>

#include <algorithm>
#include <cstring>

namespace platform::http {

namespace {
// The most of a redirect's body read past (they are a line or a short page).
constexpr qint64 kMaxRedirectBodyBytes = 64 * 1024;
} // namespace

Transfer::Transfer(const NetworkTransport::Options &options, const Request &request)
    : m_request(request), m_scheduler(options.scheduler ? *options.scheduler : Scheduler::shared()),
      m_clock(options.clock ? *options.clock : Clock::shared()), m_startedAt(m_clock.continuous()),
      m_wholeLimit(request.transferLimit()), m_idle(m_scheduler, [this] { expire(); }),
      m_total(m_scheduler, [this] { expire(); }), m_slow(m_scheduler, [this] { checkProgress(); }),
      m_extraCaFile(options.extraCaFile), m_reuse(options.reuseConnections), m_url(request.url),
      m_method(request.method), m_sendsBody(request.method != "GET" || !request.body.isEmpty())
{
}

bool Transfer::start()
{
    m_easy = curl_easy_init();
    if (!m_easy) {
        m_outcome = Result(Error::url(UrlError::Unknown, QStringLiteral("the transfer could not be set up")));
        return false;
    }
    if (!setUp()) return false;
    CurlLoop::instance().add(this, m_easy);
    m_added = true;
    m_idle.start(m_request.timeout);
    m_total.start(m_wholeLimit);
    if (m_request.minProgressBytes > 0) m_slow.start(Request::kSlowProgressWindow);
    return true;
}

void Transfer::onEnd(std::function<void(bool)> wake)
{
    if (m_outcome)
        wake(true);
    else
        m_wake = std::move(wake);
}

Result Transfer::takeOutcome()
{
    release();
    return std::move(*m_outcome);
}

void Transfer::done(CURLcode code)
{
    if (m_outcome) return;
    if (code != CURLE_OK && refused() && !m_headStarted && !m_resentAfterRefusal) {
        sendAgainOnANewConnection();
        return;
    }
    if (code == CURLE_OK) {
        // libcurl takes a head that the connection's end cut short as a whole one.
        if (!m_headComplete) {
            fail(UrlError::NetworkConnectionLost, QStringLiteral("the connection ended inside the answer's head"));
            return;
        }
        if (m_next) {
            follow();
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
    long proxyStatus = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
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

void Transfer::release()
{
    stopWatchingClosingAlert();
    m_idle.stop();
    m_total.stop();
    m_slow.stop();
    if (!m_easy) return;
    if (m_added) CurlLoop::instance().remove(this, m_easy);
    detach();
}

void Transfer::detach()
{
    if (m_easy) curl_easy_cleanup(std::exchange(m_easy, nullptr));
    if (m_headers) curl_slist_free_all(std::exchange(m_headers, nullptr));
    if (m_connectTo) curl_slist_free_all(std::exchange(m_connectTo, nullptr));
    m_added = false;
}

bool Transfer::setUp()
{
    CURL *e = m_easy;
    const QUrl &url = m_url;
    const bool secure = url.scheme().toLower() == QLatin1String("https");
    m_urlBytes = url.toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, m_urlBytes.constData());
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_message);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed here, not by libcurl (see follow()).
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // No content coding is asked for (the answers are small JSON or archives compressed
    // already), and libcurl decodes none: see uncoded().
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A kept connection idle longer than this is not taken again (its server may have closed it).
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, CurlLoop::instance().idleSeconds());
    // Requests started together to one HTTP/2 server share its connection rather than opening one
    // each.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    // Room for a whole HTTP/2 header block at once (libcurl holds up to 128 KiB of one): with less,
    // libcurl 7.88 hands a large one over only as more bytes arrive, and a head past the limit
    // would wait for bytes that never come instead of being refused.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 129L * 1024);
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
    QByteArray extraPem;
    if (!m_extraCaFile.isEmpty()) {
        QFile extra(m_extraCaFile);
        if (extra.open(QIODevice::ReadOnly)) extraPem = extra.readAll();
    }
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (extraPem.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    } else {
        m_extraCaName = QFile::encodeName(m_extraCaFile);
        curl_easy_setopt(e, CURLOPT_CAINFO, m_extraCaName.constData());
    }
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trustedroots::storeWith(extraPem));

    // A request bound to an interface goes there alone: no proxy, no kept connection, no
    // redirect followed.
    const bool bound = !m_request.boundInterface.isEmpty();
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

    // The desktop's proxy, where the environment names none.
    if (!bound && !environmentNamesProxy(url.scheme())) {
        m_proxy = desktopProxy(url);
        if (!m_proxy.isEmpty()) curl_easy_setopt(e, CURLOPT_PROXY, m_proxy.constData());
    }

    // The method and the body.
    const QByteArray &method = m_method;
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m_sendsBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_request.body.constData());
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    if (!setUpHeaders()) return false;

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

// The headers, in order. The framing and the connection are libcurl's; a name or value that would
// end its line is refused, and nothing is sent.
bool Transfer::setUpHeaders()
{
    bool namesAgent = false;
    for (const auto &[name, value] : m_request.headers) {
        if (name.isEmpty() || name.contains(':') || name.contains('\r') || name.contains('\n') || name.contains('\0') ||
            value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            m_outcome = Result(Error::url(UrlError::BadURL, QStringLiteral("a header holds a line break")));
            return false;
        }
        if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
            name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0 || (m_leftOrigin && credential(name)))
            continue;
        namesAgent = namesAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        // "Name;" sends a header with an empty value ("Name:" would remove libcurl's own).
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headers = curl_slist_append(m_headers, line.constData());
    }
    // A body goes at once, without waiting for the server's consent.
    m_headers = curl_slist_append(m_headers, "Expect:");
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    if (!namesAgent) curl_easy_setopt(m_easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    return true;
}

// Whether the header `name` carries the request's credentials.
bool Transfer::credential(const QByteArray &name) const
{
    for (const char *always : {"Authorization", "Cookie", "Proxy-Authorization"})
        if (name.compare(always, Qt::CaseInsensitive) == 0) return true;
    return std::any_of(m_request.credentialHeaders.begin(), m_request.credentialHeaders.end(),
                       [&](const QByteArray &named) { return name.compare(named, Qt::CaseInsensitive) == 0; });
}

void Transfer::finish(Result result)
{
    if (m_outcome) return;
    m_outcome = std::move(result);
    m_idle.stop();
    m_total.stop();
    m_slow.stop();
    if (m_wake) m_wake(true);
}

void Transfer::tooLarge()
{
    fail(UrlError::DataLengthExceedsMaximum,
         QStringLiteral("the answer is larger than %1 bytes").arg(m_request.maxBodyBytes));
}

Duration Transfer::elapsed() const
{
    return std::chrono::duration_cast<Duration>(m_clock.continuous() - m_startedAt);
}

// Bytes moved: the wait for the next ones starts over, and the continuous clock is asked whether
// the whole transfer is past its limit (a timer does not count time asleep).
void Transfer::moved()
{
    if (m_outcome) return;
    if (elapsed() >= m_wholeLimit) {
        expire();
        return;
    }
    m_idle.start(m_request.timeout);
}

void Transfer::checkProgress()
{
    if (m_progressBytes - m_progressAtMark < m_request.minProgressBytes) {
        expire();
        return;
    }
    m_progressAtMark = m_progressBytes;
    m_slow.start(Request::kSlowProgressWindow);
}

// The body as it came: counted against the limit, then handed on.
size_t Transfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<Transfer *>(self);
    const size_t n = size * count;
    if (t->m_outcome) return 0;
    if (t->m_next) {
        // A redirect's body: read past, within a bound of its own (the answer's limit is the answer's).
        t->m_skippedBytes += qint64(n);
        if (t->m_skippedBytes > kMaxRedirectBodyBytes)
            t->fail(UrlError::DataLengthExceedsMaximum,
                    QStringLiteral("a redirect's body is larger than %1 bytes").arg(kMaxRedirectBodyBytes));
        t->moved();
        return t->m_outcome ? 0 : n;
    }
    t->m_bodyBytes += qint64(n);
    if (t->m_bodyBytes > t->m_request.maxBodyBytes) {
        t->tooLarge();
        return 0;
    }
    const QByteArrayView chunk(data, qsizetype(n));
    if (t->m_request.bodySink)
        t->m_request.bodySink(chunk);
    else
        t->m_answer.append(chunk);
    if (t->m_delivering && t->m_request.progress) {
        curl_off_t wire = 0;
        curl_easy_getinfo(t->m_easy, CURLINFO_SIZE_DOWNLOAD_T, &wire);
        t->m_request.progress(qint64(wire), t->m_declared);
    }
    t->moved();
    return t->m_outcome ? 0 : n;
}

// Bytes on the wire, up and down: what moves counts as progress.
int Transfer::onProgress(void *self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *t = static_cast<Transfer *>(self);
    if (t->m_outcome) return 1;
    if (down < t->m_lastDown) t->m_lastDown = 0; // a redirect's next hop counts afresh
    if (down != t->m_lastDown || up != t->m_lastUp) {
        if (down > t->m_lastDown) t->m_progressBytes += qint64(down - t->m_lastDown);
        t->m_lastDown = down;
        t->m_lastUp = up;
        t->moved();
    }
    return t->m_outcome ? 1 : 0;
}

} // namespace platform::http
