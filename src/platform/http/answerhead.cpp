// The answer's head as libcurl hands it over: where a redirect may lead, whether the answer is
// taken at all, and how its end is to be recognised.

#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"

#include <curl/header.h>

#include <algorithm>
#include <map>

namespace platform::http {

namespace {

// The heads of one hop together (its interim answers included): a head that never ends is
// refused once past this. Each redirect's next hop has the whole allowance again.
constexpr qint64 kMaxHeadBytes = 64 * 1024;
// The most set aside for an answer before it arrives.
constexpr qint64 kLargestReserve = 64 * 1024 * 1024;

// The transfer reading an answer framed by the end of its TLS connection, by connection: the
// closing alert that ends such an answer is noted for it.
std::map<const SSL *, bool *> &closingReaders()
{
    static std::map<const SSL *, bool *> readers;
    return readers;
}

void onTlsInfo(const SSL *ssl, int where, int value)
{
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY) return;
    Transfer::noteClosingAlert(ssl);
}

} // namespace

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    auto port = [](const QUrl &u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           port(a) == port(b);
}

void Transfer::noteClosingAlert(const SSL *ssl)
{
    const auto it = closingReaders().find(ssl);
    if (it != closingReaders().end()) *it->second = true;
}

// A connection's TLS context: its closing alert watched for, its trusted roots put in place.
CURLcode Transfer::onTlsContext(CURL *, void *context, void *roots)
{
    auto *tls = static_cast<SSL_CTX *>(context);
    SSL_CTX_set_info_callback(tls, &onTlsInfo);
    auto *store = static_cast<X509_STORE *>(roots);
    if (!store || !X509_STORE_up_ref(store)) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(tls, store);
    return CURLE_OK;
}

Response Transfer::response(QByteArray body) const
{
    Response r;
    char *effective = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
    r.url = effective ? QUrl::fromEncoded(effective) : m_hop.url;
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    curl_header *h = nullptr;
    while ((h = curl_easy_nextheader(m_easy, CURLH_HEADER, -1, h)))
        r.headers.append({QByteArray(h->name), QByteArray(h->value)});
    r.body = std::move(body);
    return r;
}

// The end of a head: an interim one, a redirect (checked against the transport's rules before
// libcurl follows it), or the answer's own.
bool Transfer::headEnded()
{
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 101) {
        // Nothing asked to switch protocols (libcurl would take what follows as the body).
        fail(UrlError::CannotParseResponse, QStringLiteral("the server switched protocols unasked"));
        return false;
    }
    if (status < 200) return true;
    curl_header *location = nullptr;
    if (status >= 300 && status < 400 &&
        curl_easy_header(m_easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
        !QByteArray(location->value).trimmed().isEmpty()) {
        char *current = nullptr;
        curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &current);
        const QUrl from = QUrl::fromEncoded(current ? current : m_urlBytes.constData());
        const QUrl written = QUrl::fromEncoded(QByteArray(location->value).trimmed());
        const QUrl target = from.resolved(written);
        const QString scheme = target.scheme().toLower();
        if (!target.isValid() || target.host().isEmpty() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
            fail(UrlError::RedirectToNonExistentLocation, QStringLiteral("redirect to a bad address"));
            return false;
        }
        // A user name or password written in the Location would be credentials of the server's
        // choosing. The caller's own, in the request's URL, stay with a relative one (which keeps
        // the origin, or names another without them).
        if (!written.userInfo().isEmpty()) {
            fail(UrlError::RedirectToNonExistentLocation,
                 QStringLiteral("redirect to an address with a user name refused"));
            return false;
        }
        if ((m_request.sameOriginRedirectsOnly && !sameOrigin(from, target)) ||
            (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))) {
            fail(UrlError::RedirectToNonExistentLocation, QStringLiteral("redirect to another origin refused"));
            return false;
        }
        // A request bound to an interface follows nothing: the redirect is its answer.
        if (!m_request.boundInterface.isEmpty()) return true;
        m_next = target;
        m_nextStatus = int(status);
        return true;
    }
    // A redirect without a place to go is an answer like any other.
    const bool success = status >= 200 && status <= 299;
    const bool bodyless = m_hop.method == "HEAD" || status == 204 || status == 304;
    // An answer outside 2xx is judged by its head alone when it is streamed, or when its body comes
    // in a coding (the status and the headers still tell the caller what happened).
    if (!success && (m_streamed || (!bodyless && !uncoded()))) {
        finish(response({}));
        return false;
    }
    if (!bodyless && !uncoded()) {
        fail(UrlError::CannotDecodeContentData, QStringLiteral("the answer has a coding it was not asked for"));
        return false;
    }
    if (!bodyless && !lengthWellFormed()) {
        fail(UrlError::CannotParseResponse, QStringLiteral("the answer's length is malformed"));
        return false;
    }
    m_delivering = success;
    curl_off_t declared = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    m_declared = declared;
    if (m_hop.method != "HEAD" && declared > m_request.maxBodyBytes) {
        tooLarge();
        return false;
    }
    watchClosingAlert(declared);
    // Room for the whole body at once: growing by doubling would hold twice the limit for a
    // moment. Pages never written take no memory.
    if (!m_streamed) {
        const qint64 expected = declared >= 0 ? qint64(declared) : m_request.maxBodyBytes;
        m_answer.reserve(
            qsizetype(std::clamp<qint64>(expected, 0, std::min<qint64>(m_request.maxBodyBytes, kLargestReserve))));
    }
    return true;
}

// Whether every value of the header `name` (each field, and each item of a list) is one of
// `taken`, compared without case.
bool Transfer::onlyValues(const char *name, std::initializer_list<const char *> taken) const
{
    curl_header *h = nullptr;
    if (curl_easy_header(m_easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return true;
    const size_t fields = h->amount;
    for (size_t i = 0; i < fields; ++i) {
        if (curl_easy_header(m_easy, name, i, CURLH_HEADER, -1, &h) != CURLHE_OK) return false;
        for (const QByteArray &item : QByteArray(h->value).split(',')) {
            const QByteArray value = item.trimmed();
            if (value.isEmpty()) continue;
            if (std::none_of(taken.begin(), taken.end(),
                             [&](const char *t) { return value.compare(t, Qt::CaseInsensitive) == 0; }))
                return false;
        }
    }
    return true;
}

// Whether the answer's body comes as it is: every content coding it names is "identity" and
// every transfer coding "chunked" (the framing libcurl undoes). Nothing is decoded, so a coded
// body, whole or cut short inside its coding, is never taken.
bool Transfer::uncoded() const
{
    return onlyValues("Content-Encoding", {"identity"}) && onlyValues("Transfer-Encoding", {"chunked"});
}

// Whether the answer's length, when it names one, is one plain number: every Content-Length field,
// and every item of a list, the same digits' value (also beside chunks, which then frame it).
bool Transfer::lengthWellFormed() const
{
    curl_header *h = nullptr;
    if (curl_easy_header(m_easy, "Content-Length", 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return true;
    const size_t fields = h->amount;
    std::optional<qint64> length;
    for (size_t i = 0; i < fields; ++i) {
        if (curl_easy_header(m_easy, "Content-Length", i, CURLH_HEADER, -1, &h) != CURLHE_OK) return false;
        for (const QByteArray &item : QByteArray(h->value).split(',')) {
            const QByteArray digits = item.trimmed();
            if (digits.isEmpty() || digits.size() > 18 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            if (length && *length != digits.toLongLong()) return false;
            length = digits.toLongLong();
        }
    }
    return true;
}

// An HTTP/1 answer over TLS with neither a length nor chunks ends with its connection: its
// closing alert is watched for.
void Transfer::watchClosingAlert(curl_off_t declared)
{
    long version = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_VERSION, &version);
    curl_header *coding = nullptr;
    // (libcurl declares a length of 0 for a 204 or a 304, which has no body.)
    if (declared >= 0 || m_hop.method == "HEAD" ||
        (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) ||
        curl_easy_header(m_easy, "Transfer-Encoding", 0, CURLH_HEADER, -1, &coding) == CURLHE_OK)
        return;
    curl_tlssessioninfo *tls = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
        tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals)
        return;
    m_closingSsl = static_cast<const SSL *>(tls->internals);
    closingReaders()[m_closingSsl] = &m_closingAlert;
}

void Transfer::stopWatchingClosingAlert()
{
    if (!m_closingSsl) return;
    const auto it = closingReaders().find(m_closingSsl);
    if (it != closingReaders().end() && it->second == &m_closingAlert) closingReaders().erase(it);
    m_closingSsl = nullptr;
}

size_t Transfer::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<Transfer *>(self);
    const size_t n = size * count;
    if (t->over()) return 0;
    t->m_headBytes += qint64(n);
    if (t->m_headBytes > kMaxHeadBytes) {
        t->fail(UrlError::CannotParseResponse,
                QStringLiteral("the answer's head is longer than %1 bytes").arg(kMaxHeadBytes));
        return 0;
    }
    t->moved(qint64(n));
    const QByteArrayView line(data, qsizetype(n));
    if (line.startsWith("HTTP/")) {
        // A status line starts a head (an interim one, a redirect's or the answer's); a
        // trailer's field never looks like one.
        t->m_headStarted = true;
        t->m_headComplete = false;
        // The server's settings come before any answer on its connection: libcurl knows from now
        // on how many streams the connection takes.
        if (CurlLoop *loop = CurlLoop::instance()) loop->answeredOn(*t);
    } else if (line == "\r\n" || line == "\n") {
        if (!t->headEnded()) return 0;
        t->m_headComplete = true; // an interim head's next status line starts over
    }
    return t->over() ? 0 : n;
}

} // namespace platform::http
