#include "platform/http/networktransport.h"
#include "platform/tasks/callbackawaiter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace platform::http {

namespace {

// The most a request follows; a loop ends with HTTPTooManyRedirects.
constexpr long kMaxRedirects = 10;
// All the heads of one request together (interim answers and redirects included): a head that
// never ends is refused once past this.
constexpr qint64 kMaxHeadBytes = 64 * 1024;
// The most set aside for an answer before it arrives.
constexpr qint64 kLargestReserve = 64 * 1024 * 1024;

class Transfer;

// The process's one libcurl multi handle, run by the main thread's event loop: libcurl names the
// sockets it waits on and the moment it wants to be called back, and socket notifiers and a timer
// call it. Every transfer of every transport goes through it, so connections, TLS sessions and
// name lookups are shared.
class CurlLoop final : public QObject {
public:
    static CurlLoop &instance()
    {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
        if (!s_instance) {
            s_instance = new CurlLoop;
            qAddPostRoutine([] { delete std::exchange(s_instance, nullptr); });
        }
        return *s_instance;
    }

    void add(Transfer *transfer, CURL *easy)
    {
        m_transfers.insert(transfer);
        curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
        curl_multi_add_handle(m_multi, easy);
    }
    void remove(Transfer *transfer, CURL *easy)
    {
        m_transfers.erase(transfer);
        curl_multi_remove_handle(m_multi, easy);
    }

private:
    CurlLoop()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlLoop::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlLoop::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }
    ~CurlLoop() override;

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
    {
        static_cast<CurlLoop *>(self)->watch(socket, what);
        return 0;
    }
    static int onTimer(CURLM *, long timeoutMs, void *self)
    {
        auto *loop = static_cast<CurlLoop *>(self);
        if (timeoutMs < 0)
            loop->m_timer.stop();
        else
            loop->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    void watch(curl_socket_t socket, int what)
    {
        if (what == CURL_POLL_REMOVE) {
            const auto it = m_watches.find(socket);
            if (it == m_watches.end()) return;
            // Its own signal may be running: it goes once that is over.
            for (QSocketNotifier *n : {it->second.read, it->second.write}) {
                n->setEnabled(false);
                n->deleteLater();
            }
            m_watches.erase(it);
            return;
        }
        Watch &w = m_watches[socket];
        if (!w.read) {
            w.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
            w.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
            connect(w.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
            connect(w.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
        }
        w.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        w.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    }

    void act(curl_socket_t socket, int events);

    static inline CurlLoop *s_instance = nullptr;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
    std::set<Transfer *> m_transfers;
};

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    auto port = [](const QUrl &u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           port(a) == port(b);
}

int certificateError(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return UrlError::ServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return UrlError::ServerCertificateNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return UrlError::ServerCertificateHasUnknownRoot;
    default:
        // A certificate for another name among them: libcurl checks the name itself.
        return UrlError::ServerCertificateUntrusted;
    }
}

// The URL-loading error code of a transfer libcurl ended with `code`.
int urlErrorFor(CURLcode code, long verifyResult, bool redirected, const char *message)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return UrlError::BadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // After a redirect: one to a scheme the request may not go to. Else an answer that is not
        // HTTP at all.
        return redirected ? UrlError::RedirectToNonExistentLocation : UrlError::CannotParseResponse;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return UrlError::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return UrlError::CannotConnectToHost;
    case CURLE_INTERFACE_FAILED:
        return UrlError::NotConnectedToInternet;
    case CURLE_OPERATION_TIMEDOUT:
        return UrlError::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return UrlError::HTTPTooManyRedirects;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return UrlError::NetworkConnectionLost;
    case CURLE_RECV_ERROR:
        // A broken chunk is a broken answer; anything else lost the connection (a reset, or a
        // TLS stream that ended without its closing alert).
        return std::strstr(message, "chunked-encoding") ? UrlError::CannotParseResponse
                                                        : UrlError::NetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
        return UrlError::CannotParseResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return UrlError::CannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return UrlError::DataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateError(verifyResult);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
        return UrlError::SecureConnectionFailed;
    case CURLE_AUTH_ERROR:
    case CURLE_LOGIN_DENIED:
        return UrlError::UserAuthenticationRequired;
    case CURLE_PROXY:
        return UrlError::CannotConnectToHost;
    default:
        return UrlError::Unknown;
    }
}

// The system's trusted roots and those of `extraCaFile` in one file for libcurl (which compares
// the name, not the contents, when it looks for a connection to reuse), made once for each
// contents the extra file has had; empty when the extra file cannot be read.
QByteArray rootsFileWith(const QString &extraCaFile)
{
    QFile extra(extraCaFile);
    if (!extra.open(QIODevice::ReadOnly)) return {};
    const QByteArray pem = extra.readAll();
    static std::map<QByteArray, std::unique_ptr<QTemporaryFile>> files;
    auto it = files.find(pem);
    if (it == files.end()) {
        QByteArray roots;
        for (const QSslCertificate &c : QSslConfiguration::systemCaCertificates())
            roots += c.toPem();
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/velmora-roots-XXXXXX.pem"));
        if (!file->open() || file->write(roots + '\n' + pem) < 0 || !file->flush()) return {};
        it = files.emplace(pem, std::move(file)).first;
    }
    return QFile::encodeName(it->second->fileName());
}

// The transfer reading an answer framed by the end of its TLS connection, by connection: the
// closing alert that ends such an answer is noted for it.
std::map<const SSL *, Transfer *> &closingReaders()
{
    static std::map<const SSL *, Transfer *> readers;
    return readers;
}

void noteClosingAlert(Transfer *transfer);

void onTlsInfo(const SSL *ssl, int where, int value)
{
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY) return;
    const auto it = closingReaders().find(ssl);
    if (it != closingReaders().end()) noteClosingAlert(it->second);
}

CURLcode onTlsContext(CURL *, void *context, void *)
{
    SSL_CTX_set_info_callback(static_cast<SSL_CTX *>(context), &onTlsInfo);
    return CURLE_OK;
}

// Whether the environment names a proxy for `scheme` (libcurl then takes it from there, no_proxy
// included).
bool environmentNamesProxy(const QString &scheme)
{
    const QByteArray lower = scheme.toLower().toLatin1() + "_proxy";
    for (const QByteArray &name : {lower, lower.toUpper(), QByteArray("all_proxy"), QByteArray("ALL_PROXY")}) {
        const char *value = std::getenv(name.constData());
        if (value && *value) return true;
    }
    return false;
}

// What Qt reports as the proxy for `url` (the desktop's, as the application turns Qt's system
// lookup on), as a libcurl proxy URL; empty for none.
QByteArray desktopProxy(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &p : proxies) {
        QUrl proxy;
        if (p.type() == QNetworkProxy::HttpProxy)
            proxy.setScheme(QStringLiteral("http"));
        else if (p.type() == QNetworkProxy::Socks5Proxy)
            proxy.setScheme(QStringLiteral("socks5h"));
        else
            continue;
        proxy.setHost(p.hostName());
        proxy.setPort(p.port());
        if (!p.user().isEmpty()) {
            proxy.setUserName(p.user());
            proxy.setPassword(p.password());
        }
        return proxy.toEncoded();
    }
    return {};
}

// A wait limit on the scheduler that can be started over; it ends with its owner.
class Deadline {
public:
    Deadline(Scheduler &scheduler, std::function<void()> onExpiry)
        : m_scheduler(scheduler), m_onExpiry(std::move(onExpiry))
    {
    }
    ~Deadline() { stop(); }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    void start(Duration limit)
    {
        stop();
        m_id = m_scheduler.schedule(std::max(limit, Duration(0)), [this] {
            m_id = 0;
            m_onExpiry();
        });
    }
    void stop()
    {
        if (m_id) m_scheduler.cancel(std::exchange(m_id, 0));
    }

private:
    Scheduler &m_scheduler;
    std::function<void()> m_onExpiry;
    Scheduler::TimerId m_id = 0;
};

// One request, its redirects and its answer: a libcurl easy handle in the shared loop, with the
// transport's limits around it. The first end counts (an answer, a failure, a limit, a
// cancellation); from then on every libcurl callback of the transfer stops it, and the awaiting
// coroutine resumes on a later turn of the event loop, where the handle leaves the loop.
class Transfer {
public:
    Transfer(const NetworkTransport::Options &options, const Request &request)
        : m_request(request), m_scheduler(options.scheduler ? *options.scheduler : Scheduler::shared()),
          m_clock(options.clock ? *options.clock : Clock::shared()), m_startedAt(m_clock.continuous()),
          m_wholeLimit(request.transferLimit()), m_idle(m_scheduler, [this] { expire(); }),
          m_total(m_scheduler, [this] { expire(); }), m_slow(m_scheduler, [this] { checkProgress(); }),
          m_extraCaFile(options.extraCaFile), m_reuse(options.reuseConnections)
    {
    }
    ~Transfer() { release(); }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Sets the transfer up and starts it; false with the outcome set when the request cannot go.
    bool start()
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

    // Waits for the first end and leaves the loop.
    void onEnd(std::function<void(bool)> wake)
    {
        if (m_outcome)
            wake(true);
        else
            m_wake = std::move(wake);
    }
    bool ended() const { return m_outcome.has_value(); }
    void cancel() { finish(Error::url(UrlError::Cancelled, QStringLiteral("cancelled"))); }
    Result takeOutcome()
    {
        release();
        return std::move(*m_outcome);
    }

    // libcurl is done with the transfer.
    void done(CURLcode code)
    {
        if (m_outcome) return;
        if (code == CURLE_OK) {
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
        long verifyResult = 0;
        curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        const QString message = QString::fromUtf8(m_message[0] ? m_message : curl_easy_strerror(code));
        Error error = Error::url(urlErrorFor(code, verifyResult, m_redirected, m_message), message);
        long systemError = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &systemError);
        error.systemError = int(systemError);
        finish(std::move(error));
    }

    // Leaves the loop; libcurl calls nothing of it after this.
    void release()
    {
        if (m_closingSsl) {
            const auto it = closingReaders().find(m_closingSsl);
            if (it != closingReaders().end() && it->second == this) closingReaders().erase(it);
            m_closingSsl = nullptr;
        }
        m_idle.stop();
        m_total.stop();
        m_slow.stop();
        if (!m_easy) return;
        if (m_added) CurlLoop::instance().remove(this, m_easy);
        detach();
    }
    // The loop is going away: the handle goes with it.
    void detach()
    {
        if (m_easy) curl_easy_cleanup(std::exchange(m_easy, nullptr));
        if (m_headers) curl_slist_free_all(std::exchange(m_headers, nullptr));
        if (m_connectTo) curl_slist_free_all(std::exchange(m_connectTo, nullptr));
        m_added = false;
    }

private:
    bool setUp()
    {
        CURL *e = m_easy;
        const QUrl &url = m_request.url;
        const bool secure = url.scheme().toLower() == QLatin1String("https");
        m_urlBytes = url.toEncoded();
        curl_easy_setopt(e, CURLOPT_URL, m_urlBytes.constData());
        curl_easy_setopt(e, CURLOPT_PRIVATE, this);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_message);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects: never from https to http (checked again at each hop, see onHeader).
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        // No content coding is asked for (the answers are small JSON or archives compressed
        // already), and libcurl decodes none: see uncoded().
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!m_reuse) {
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        }

        // TLS: the peer and its name always checked, against the system's roots and, in
        // development, one more.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
        if (!m_extraCaFile.isEmpty()) {
            m_roots = rootsFileWith(m_extraCaFile);
            if (!m_roots.isEmpty()) curl_easy_setopt(e, CURLOPT_CAINFO, m_roots.constData());
        }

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
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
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
        const QByteArray &method = m_request.method;
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method != "GET" || !m_request.body.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_request.body.constData());
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        }

        // The headers, in order. The framing and the connection are libcurl's; a name or value
        // that would end its line is refused, and nothing is sent.
        bool namesAgent = false;
        for (const auto &[name, value] : m_request.headers) {
            if (name.isEmpty() || name.contains(':') || name.contains('\r') || name.contains('\n') ||
                name.contains('\0') || value.contains('\r') || value.contains('\n') || value.contains('\0')) {
                m_outcome = Result(Error::url(UrlError::BadURL, QStringLiteral("a header holds a line break")));
                return false;
            }
            if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
                name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
                name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 ||
                name.compare("Connection", Qt::CaseInsensitive) == 0)
                continue;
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
        return true;
    }

    void finish(Result result)
    {
        if (m_outcome) return;
        m_outcome = std::move(result);
        m_idle.stop();
        m_total.stop();
        m_slow.stop();
        if (m_wake) m_wake(true);
    }
    void fail(int code, QString message) { finish(Error::url(code, std::move(message))); }
    void expire() { fail(UrlError::TimedOut, QStringLiteral("the request timed out")); }
    void tooLarge()
    {
        fail(UrlError::DataLengthExceedsMaximum,
             QStringLiteral("the answer is larger than %1 bytes").arg(m_request.maxBodyBytes));
    }

    Duration elapsed() const { return std::chrono::duration_cast<Duration>(m_clock.continuous() - m_startedAt); }
    // Bytes moved: the wait for the next ones starts over, and the continuous clock is asked
    // whether the whole transfer is past its limit (a timer does not count time asleep).
    void moved()
    {
        if (m_outcome) return;
        if (elapsed() >= m_wholeLimit) {
            expire();
            return;
        }
        m_idle.start(m_request.timeout);
    }
    void checkProgress()
    {
        if (m_progressBytes - m_progressAtMark < m_request.minProgressBytes) {
            expire();
            return;
        }
        m_progressAtMark = m_progressBytes;
        m_slow.start(Request::kSlowProgressWindow);
    }

    Response response(QByteArray body) const
    {
        Response r;
        char *effective = nullptr;
        curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
        r.url = effective ? QUrl::fromEncoded(effective) : m_request.url;
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        r.status = int(status);
        curl_header *h = nullptr;
        while ((h = curl_easy_nextheader(m_easy, CURLH_HEADER, -1, h)))
            r.headers.append({QByteArray(h->name), QByteArray(h->value)});
        r.body = std::move(body);
        return r;
    }

    // The end of a head: an interim one, a redirect (checked against the transport's rules
    // before libcurl follows it), or the answer's own.
    bool headEnded()
    {
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return true;
        curl_header *location = nullptr;
        if (status >= 300 && status < 400 &&
            curl_easy_header(m_easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
            char *current = nullptr;
            curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &current);
            const QUrl from = QUrl::fromEncoded(current ? current : m_urlBytes.constData());
            const QUrl target = from.resolved(QUrl::fromEncoded(QByteArray(location->value).trimmed()));
            const QString scheme = target.scheme().toLower();
            if (!target.isValid() || target.host().isEmpty() ||
                (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
                fail(UrlError::RedirectToNonExistentLocation, QStringLiteral("redirect to a bad address"));
                return false;
            }
            if ((m_request.sameOriginRedirectsOnly && !sameOrigin(from, target)) ||
                (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))) {
                fail(UrlError::RedirectToNonExistentLocation, QStringLiteral("redirect to another origin refused"));
                return false;
            }
            m_redirected = true;
            return true;
        }
        const bool success = status >= 200 && status <= 299;
        // A streamed answer outside 2xx is judged by its head alone.
        if (m_request.bodySink && !success) {
            finish(response({}));
            return false;
        }
        if (m_request.method != "HEAD" && !uncoded()) {
            fail(UrlError::CannotDecodeContentData,
                 QStringLiteral("the answer has a content coding it was not asked for"));
            return false;
        }
        m_delivering = success;
        curl_off_t declared = -1;
        curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        m_declared = declared;
        if (m_request.method != "HEAD" && declared > m_request.maxBodyBytes) {
            tooLarge();
            return false;
        }
        watchClosingAlert(status, declared);
        // Room for the whole body at once: growing by doubling would hold twice the limit for a
        // moment. Pages never written take no memory.
        if (!m_request.bodySink) {
            const qint64 expected = declared >= 0 ? qint64(declared) : m_request.maxBodyBytes;
            m_answer.reserve(
                qsizetype(std::clamp<qint64>(expected, 0, std::min<qint64>(m_request.maxBodyBytes, kLargestReserve))));
        }
        return true;
    }

    // Whether the answer's body comes as it is: every Content-Encoding it names is "identity".
    // Nothing is decoded, so a coded body, whole or cut short inside its coding, is never taken.
    bool uncoded() const
    {
        curl_header *h = nullptr;
        if (curl_easy_header(m_easy, "Content-Encoding", 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return true;
        const size_t lines = h->amount;
        for (size_t i = 0; i < lines; ++i) {
            if (curl_easy_header(m_easy, "Content-Encoding", i, CURLH_HEADER, -1, &h) != CURLHE_OK) return false;
            for (const QByteArray &coding : QByteArray(h->value).split(',')) {
                const QByteArray name = coding.trimmed();
                if (!name.isEmpty() && name.compare("identity", Qt::CaseInsensitive) != 0) return false;
            }
        }
        return true;
    }

    // An HTTP/1 answer over TLS with neither a length nor chunks ends with its connection: its
    // closing alert is watched for.
    void watchClosingAlert(long status, curl_off_t declared)
    {
        long version = 0;
        curl_easy_getinfo(m_easy, CURLINFO_HTTP_VERSION, &version);
        curl_header *coding = nullptr;
        if (declared >= 0 || m_request.method == "HEAD" || status == 204 || status == 304 ||
            (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) ||
            curl_easy_header(m_easy, "Transfer-Encoding", 0, CURLH_HEADER, -1, &coding) == CURLHE_OK)
            return;
        curl_tlssessioninfo *tls = nullptr;
        if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
            tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals)
            return;
        m_closingSsl = static_cast<const SSL *>(tls->internals);
        closingReaders()[m_closingSsl] = this;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        const size_t n = size * count;
        if (t->m_outcome) return 0;
        t->m_headBytes += qint64(n);
        if (t->m_headBytes > kMaxHeadBytes) {
            t->fail(UrlError::CannotParseResponse, QStringLiteral("the answer's head is too long"));
            return 0;
        }
        t->m_progressBytes += qint64(n);
        t->moved();
        const QByteArrayView line(data, qsizetype(n));
        if ((line == "\r\n" || line == "\n") && !t->headEnded()) return 0;
        return t->m_outcome ? 0 : n;
    }

    // The body as it came: counted against the limit, then handed on.
    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        const size_t n = size * count;
        if (t->m_outcome) return 0;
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
    static int onProgress(void *self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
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

    // A connection is ready (connected, TLS done) and the request is about to go.
    static int onConnected(void *self, char *, char *, int, int)
    {
        auto *t = static_cast<Transfer *>(self);
        t->moved();
        return t->m_outcome ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    }

    const Request &m_request;
    Scheduler &m_scheduler;
    const Clock &m_clock;
    const std::chrono::nanoseconds m_startedAt;
    const Duration m_wholeLimit;
    Deadline m_idle;
    Deadline m_total;
    Deadline m_slow;
    QString m_extraCaFile;
    const bool m_reuse;

    CURL *m_easy = nullptr;
    bool m_added = false;
    curl_slist *m_headers = nullptr;
    curl_slist *m_connectTo = nullptr;
    QByteArray m_interface;
    QByteArray m_urlBytes;
    QByteArray m_roots;
    QByteArray m_proxy;
    char m_message[CURL_ERROR_SIZE] = {};

    std::optional<Result> m_outcome;
    std::function<void(bool)> m_wake;
    QByteArray m_answer;
    qint64 m_headBytes = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_declared = -1;
    bool m_delivering = false;
    bool m_redirected = false;
    // For the slow-progress rule: head and wire bytes so far, and at the start of the window.
    qint64 m_progressBytes = 0;
    qint64 m_progressAtMark = 0;
    curl_off_t m_lastDown = 0;
    curl_off_t m_lastUp = 0;
    // The TLS connection whose end frames the answer, and whether its closing alert came.
    const SSL *m_closingSsl = nullptr;
    bool m_closingAlert = false;

    friend class CurlLoop;
    friend void noteClosingAlert(Transfer *transfer);
};

void noteClosingAlert(Transfer *transfer)
{
    transfer->m_closingAlert = true;
}

CurlLoop::~CurlLoop()
{
    // Transfers still waiting when the application ends never resume; their handles go now.
    for (Transfer *t : std::exchange(m_transfers, {})) {
        CURL *easy = t->m_easy;
        if (easy) curl_multi_remove_handle(m_multi, easy);
        t->detach();
    }
    for (auto &[socket, w] : m_watches) {
        delete w.read;
        delete w.write;
    }
    m_watches.clear();
    curl_multi_cleanup(m_multi);
    curl_share_cleanup(m_share);
    curl_global_cleanup();
}

void CurlLoop::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer && m_transfers.count(transfer)) transfer->done(message->data.result);
    }
}

} // namespace

NetworkTransport::NetworkTransport(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<Result> NetworkTransport::send(Request request, CancellationToken token)
{
    if (token.isCancelled()) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return Error::url(UrlError::BadURL, QStringLiteral("bad URL"));
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        co_return Error::url(UrlError::UnsupportedURL, QStringLiteral("unsupported URL"));

    Transfer transfer(m_options, request);
    if (!transfer.start()) co_return transfer.takeOutcome();

    // Cancellation may come from another thread; the transfer ends on its own thread, unless it
    // ended meanwhile.
    auto live = std::make_shared<bool>(true);
    auto registration = token.onCancel([&transfer, live, target = QPointer<NetworkTransport>(this)] {
        if (!target) return;
        QMetaObject::invokeMethod(
            target,
            [&transfer, live] {
                if (*live) transfer.cancel();
            },
            Qt::AutoConnection);
    });

    CallbackAwaiter<bool> ended{[&](std::function<void(bool)> done) { transfer.onEnd(std::move(done)); }};
    co_await ended;
    *live = false;
    registration.reset();
    co_return transfer.takeOutcome();
}

} // namespace platform::http
