#include "legacytransport.h"
#include "responsereader.h"
#include "platform/tasks/callbackawaiter.h"

#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace bench::legacy {
using namespace platform;
using namespace platform::http;

namespace {

int sslErrorCode(const QList<QSslError> &errors)
{
    if (errors.isEmpty()) return UrlError::SecureConnectionFailed;
    for (const QSslError &e : errors) {
        switch (e.error()) {
        case QSslError::CertificateExpired:
            return UrlError::ServerCertificateHasBadDate;
        case QSslError::CertificateNotYetValid:
            return UrlError::ServerCertificateNotYetValid;
        default:
            break;
        }
    }
    for (const QSslError &e : errors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
            return UrlError::ServerCertificateHasUnknownRoot;
        default:
            break;
        }
    }
    return UrlError::ServerCertificateUntrusted;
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

// Undoes the answer's content coding as bytes arrive: none, or gzip / deflate (zlib-wrapped or
// raw). Anything else cannot be read.
class BodyDecoder {
public:
    enum class Coding { Identity, Gzip, Deflate, Unknown };

    static Coding codingOf(QByteArray header)
    {
        header = header.trimmed().toLower();
        if (header.isEmpty() || header == "identity") return Coding::Identity;
        if (header == "gzip" || header == "x-gzip") return Coding::Gzip;
        if (header == "deflate") return Coding::Deflate;
        return Coding::Unknown;
    }

    explicit BodyDecoder(Coding coding) : m_coding(coding)
    {
        if (m_coding == Coding::Unknown) m_failed = true;
        if (m_coding != Coding::Gzip && m_coding != Coding::Deflate) return;
        // 15 + 32: a zlib or gzip header, told apart by its first bytes.
        if (inflateInit2(&m_stream, m_coding == Coding::Gzip ? 15 + 16 : 15 + 32) != Z_OK)
            m_failed = true;
        else
            m_open = true;
    }
    ~BodyDecoder()
    {
        if (m_open) inflateEnd(&m_stream);
    }
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    bool failed() const { return m_failed; }

    // Decodes `in`, handing the output to `out` in pieces; false once the stream is broken (or when
    // `out` says stop).
    bool feed(QByteArrayView in, const std::function<bool(QByteArrayView)> &out)
    {
        if (m_failed) return false;
        if (in.isEmpty()) return true;
        if (m_coding == Coding::Identity) return out(in);
        if (m_ended) return fail(); // bytes after the end of the stream
        m_sawInput = true;
        char buffer[16 * 1024];
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        m_stream.avail_in = uInt(in.size());
        while (m_stream.avail_in > 0 && !m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_DATA_ERROR && m_coding == Coding::Deflate && !m_triedRaw && m_stream.total_out == 0) {
                // "deflate" sent without its zlib wrapper: start over reading a raw stream.
                m_triedRaw = true;
                inflateEnd(&m_stream);
                m_open = false;
                m_stream = z_stream{};
                if (inflateInit2(&m_stream, -15) != Z_OK) return fail();
                m_open = true;
                m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
                m_stream.avail_in = uInt(in.size());
                continue;
            }
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail();
            const qsizetype produced = qsizetype(sizeof buffer - m_stream.avail_out);
            if (produced > 0 && !out(QByteArrayView(buffer, produced))) return fail();
            if (rc == Z_STREAM_END) m_ended = true;
            if (rc == Z_BUF_ERROR && produced == 0) break;
        }
        if (m_stream.avail_in > 0) return fail(); // trailing bytes after the stream's end
        return true;
    }

    // Whether what came is a whole stream.
    bool complete() const
    {
        if (m_failed) return false;
        if (m_coding == Coding::Identity) return true;
        return m_ended || !m_sawInput;
    }

private:
    bool fail()
    {
        m_failed = true;
        return false;
    }

    Coding m_coding;
    z_stream m_stream{};
    bool m_open = false;
    bool m_failed = false;
    bool m_ended = false;
    bool m_sawInput = false;
    bool m_triedRaw = false;
};

// What the connection may hold ahead of us, and the most taken from it at a time: the answer is
// read out and counted as it comes, so however fast it arrives, a refused one costs at most its
// limit and this much besides.
constexpr qint64 kReadAhead = 64 * 1024;
// The most set aside for an answer before it arrives.
constexpr qint64 kLargestReserve = 64 * 1024 * 1024;
constexpr int kMaxRedirects = 10;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int defaultPort(const QUrl &url)
{
    return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QByteArray requestHead(const QUrl &url, const QByteArray &method, const Headers &headers, qsizetype bodySize)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1 && url.port() != defaultPort(url)) host += ':' + QByteArray::number(url.port());

    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool namesEncoding = false;
    bool namesAgent = false;
    for (const auto &[name, value] : headers) {
        // The framing and the connection are the transport's own.
        if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
            name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        namesEncoding = namesEncoding || name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
        namesAgent = namesAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    // The decoder below undoes these codings.
    if (!namesEncoding) head += "Accept-Encoding: gzip, deflate\r\n";
    if (!namesAgent) head += "User-Agent: Mozilla/5.0\r\n";
    if (bodySize > 0 || (method != "GET" && method != "HEAD"))
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    // One exchange per connection: nothing of an earlier answer can be taken for a later one.
    head += "Connection: close\r\n\r\n";
    return head;
}

// How one exchange ended: an answer, a redirect to follow, or a failure.
struct Exchange {
    std::optional<Result> result;
    std::optional<QUrl> redirectTo;
    int status = 0;
};

// One request and its answer over a connection of its own.
QCoro::Task<Exchange> exchangeOnce(const LegacyTransport::Options &options, const Request &request, QUrl url,
                                   QByteArray method, QByteArray body, std::chrono::nanoseconds startedAt,
                                   CancellationToken token);

} // namespace

LegacyTransport::LegacyTransport(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

LegacyTransport::LegacyTransport() : LegacyTransport(Options{}) {}

LegacyTransport::~LegacyTransport() = default;

int LegacyTransport::urlErrorFor(int socketError, const QList<QSslError> &sslErrors)
{
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::NetworkError:
        return UrlError::CannotConnectToHost;
    case QAbstractSocket::RemoteHostClosedError:
        return UrlError::NetworkConnectionLost;
    case QAbstractSocket::HostNotFoundError:
        return UrlError::CannotFindHost;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return UrlError::TimedOut;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInvalidUserDataError:
        return sslErrorCode(sslErrors);
    case QAbstractSocket::SslInternalError:
        return UrlError::SecureConnectionFailed;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return UrlError::UserAuthenticationRequired;
    case QAbstractSocket::TemporaryError:
        return UrlError::NotConnectedToInternet;
    default:
        return UrlError::Unknown;
    }
}

QCoro::Task<Result> LegacyTransport::send(Request request, CancellationToken token)
{
    if (token.isCancelled()) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return Error::url(UrlError::BadURL, QStringLiteral("bad URL"));
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        co_return Error::url(UrlError::UnsupportedURL, QStringLiteral("unsupported URL"));

    const Clock &clock = m_options.clock ? *m_options.clock : Clock::shared();
    const auto startedAt = clock.continuous();
    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    for (int redirects = 0;; ++redirects) {
        Exchange exchange = co_await exchangeOnce(m_options, request, url, method, body, startedAt, token);
        if (exchange.result) co_return *exchange.result;

        // A redirect: followed to http or https only, never from https to http, and for a request
        // bound to its origin only within it.
        const QUrl target = *exchange.redirectTo;
        const QString targetScheme = target.scheme().toLower();
        if (!target.isValid() || target.host().isEmpty() ||
            (targetScheme != QLatin1String("https") && targetScheme != QLatin1String("http")))
            co_return Error::url(UrlError::RedirectToNonExistentLocation, QStringLiteral("redirect to a bad address"));
        if ((request.sameOriginRedirectsOnly && !sameOrigin(url, target)) ||
            (url.scheme().toLower() == QLatin1String("https") && targetScheme != QLatin1String("https")))
            co_return Error::url(UrlError::RedirectToNonExistentLocation,
                                 QStringLiteral("redirect to another origin refused"));
        if (redirects >= kMaxRedirects)
            co_return Error::url(UrlError::HTTPTooManyRedirects, QStringLiteral("too many redirects"));
        // 303, and 301 or 302 after a POST, continue as GET without the body; the others repeat
        // the request as it was.
        if (exchange.status == 303 || ((exchange.status == 301 || exchange.status == 302) && method == "POST")) {
            if (method != "HEAD") method = "GET";
            body.clear();
        }
        url = target;
    }
}

namespace {

QCoro::Task<Exchange> exchangeOnce(const LegacyTransport::Options &options, const Request &request, QUrl url,
                                   QByteArray method, QByteArray body, std::chrono::nanoseconds startedAt,
                                   CancellationToken token)
{
    Scheduler &scheduler = options.scheduler ? *options.scheduler : Scheduler::shared();
    const Clock &clock = options.clock ? *options.clock : Clock::shared();
    const bool secure = url.scheme().toLower() == QLatin1String("https");

    // The connection ends with the exchange, silenced first: closing it makes it speak.
    struct Closer {
        void operator()(QTcpSocket *s) const
        {
            s->disconnect();
            delete s;
        }
    };
    const std::unique_ptr<QTcpSocket, Closer> socket(secure ? new QSslSocket : new QTcpSocket);
    socket->setReadBufferSize(kReadAhead);
    QList<QSslError> sslErrors;

    std::optional<Exchange> outcome;
    std::function<void(bool)> wake;
    // The first end counts: the socket is silenced and the awaiting coroutine resumes, on a later
    // turn of the event loop. The connection is closed only then: an end is often found in the
    // middle of the socket's own work (a signal the TLS layer emits while it reads or writes),
    // and that work must not go on over a connection closed under it.
    auto finish = [&](Exchange end) {
        if (outcome) return;
        outcome = std::move(end);
        socket->disconnect();
        if (wake) wake(true);
    };
    auto failWith = [&](int code, QString message) {
        Exchange e;
        e.result = Result(Error::url(code, std::move(message)));
        finish(std::move(e));
    };

    // The answer: read as it arrives, its size checked first against what it declares, then
    // against what came on the wire and what that decodes to.
    ResponseReader reader(method == "HEAD");
    std::unique_ptr<BodyDecoder> decoder;
    const qint64 limit = request.maxBodyBytes;
    qint64 wireBytes = 0;
    qint64 bodyBytes = 0;
    QByteArray answer;
    bool delivering = false; // a 2xx answer, whose progress is told
    auto answerResult = [&](QByteArray bytes) {
        Response response;
        response.url = url;
        response.status = reader.status();
        response.headers = reader.headers();
        response.body = std::move(bytes);
        Exchange e;
        e.result = Result(std::move(response));
        return e;
    };
    auto tooLarge = [&] {
        failWith(UrlError::DataLengthExceedsMaximum, QStringLiteral("the answer is larger than %1 bytes").arg(limit));
    };
    const auto undecoded = QStringLiteral("the answer's content coding could not be undone");
    auto deliver = [&](QByteArrayView chunk) {
        bodyBytes += chunk.size();
        if (bodyBytes > limit) return false;
        if (request.bodySink)
            request.bodySink(chunk);
        else
            answer.append(chunk);
        return true;
    };
    auto takeBody = [&](QByteArrayView chunk) {
        wireBytes += chunk.size();
        if (wireBytes > limit) {
            tooLarge();
            return false;
        }
        if (!decoder->feed(chunk, deliver)) {
            if (bodyBytes > limit)
                tooLarge();
            else
                failWith(UrlError::CannotDecodeContentData, undecoded);
            return false;
        }
        if (delivering && request.progress) request.progress(wireBytes, reader.declaredLength());
        return !outcome;
    };
    // The head is in: follow a redirect, judge a streamed answer outside 2xx by it alone, refuse
    // a declared length over the limit, or get ready for the body.
    auto takeHead = [&] {
        const int status = reader.status();
        const std::optional<QByteArray> location = [&]() -> std::optional<QByteArray> {
            for (const auto &[name, value] : reader.headers())
                if (name.compare("Location", Qt::CaseInsensitive) == 0) return value;
            return std::nullopt;
        }();
        if (isRedirect(status) && location) {
            Exchange e;
            e.status = status;
            e.redirectTo = url.resolved(QUrl::fromEncoded(location->trimmed()));
            finish(std::move(e));
            return;
        }
        const bool success = status >= 200 && status <= 299;
        if (request.bodySink && !success) {
            finish(answerResult({}));
            return;
        }
        if (reader.declaredLength() > limit) {
            tooLarge();
            return;
        }
        QByteArray coding;
        for (const auto &[name, value] : reader.headers())
            if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0) coding = value;
        decoder = std::make_unique<BodyDecoder>(BodyDecoder::codingOf(coding));
        delivering = success;
        // Room for the whole body at once: growing by doubling would hold twice the limit for a
        // moment. Pages never written take no memory.
        if (!request.bodySink) {
            const qint64 expected = reader.declaredLength() >= 0 ? reader.declaredLength() : limit;
            answer.reserve(qsizetype(std::clamp<qint64>(expected, 0, std::min<qint64>(limit, kLargestReserve))));
        }
    };
    auto answerEnded = [&] {
        if (!decoder->complete()) {
            failWith(UrlError::CannotDecodeContentData, undecoded);
            return;
        }
        finish(answerResult(std::move(answer)));
    };

    // Three limits: one for the next bytes, started over whenever something moves; one for the
    // whole transfer on the continuous clock, which also counts time the machine slept (a timer
    // does not, so each movement looks at the clock as well); and, when asked for, one for slow
    // progress, in windows from the answer's head on.
    const Duration wholeLimit = request.transferLimit();
    auto elapsed = [&clock, startedAt] { return std::chrono::duration_cast<Duration>(clock.continuous() - startedAt); };
    auto expire = [&] { failWith(UrlError::TimedOut, QStringLiteral("the request timed out")); };
    Deadline idle(scheduler, expire);
    Deadline total(scheduler, expire);
    qint64 wireBytesAtMark = 0;
    std::function<void()> checkProgress;
    Deadline slow(scheduler, [&] { checkProgress(); });
    checkProgress = [&] {
        if (wireBytes - wireBytesAtMark < request.minProgressBytes) {
            expire();
            return;
        }
        wireBytesAtMark = wireBytes;
        slow.start(Request::kSlowProgressWindow);
    };
    auto moved = [&] {
        if (outcome) return;
        if (elapsed() >= wholeLimit) {
            expire();
            return;
        }
        idle.start(request.timeout);
    };

    QByteArray buffer(kReadAhead, Qt::Uninitialized);
    auto drain = [&] {
        while (!outcome && socket->bytesAvailable() > 0) {
            const qint64 n = socket->read(buffer.data(), buffer.size());
            if (n <= 0) break;
            QByteArrayView in(buffer.constData(), qsizetype(n));
            while (!in.isEmpty() && !outcome) {
                const bool hadHead = reader.state() != ResponseReader::State::Head;
                const qsizetype used = reader.feed(in, takeBody);
                in = in.sliced(used);
                if (outcome) return;
                if (reader.state() == ResponseReader::State::Failed) {
                    failWith(reader.errorCode(), reader.errorMessage());
                    return;
                }
                if (!hadHead && reader.state() != ResponseReader::State::Head) {
                    takeHead();
                    if (outcome) return;
                    if (request.minProgressBytes > 0) {
                        wireBytesAtMark = wireBytes;
                        slow.start(Request::kSlowProgressWindow);
                    }
                }
                if (reader.state() == ResponseReader::State::Done) {
                    answerEnded();
                    return;
                }
                if (used == 0) break;
            }
        }
    };
    auto connectionEnded = [&] {
        drain();
        if (outcome) return;
        reader.finish();
        if (reader.state() == ResponseReader::State::Done) {
            if (!decoder) takeHead(); // a head that ended with the connection
            if (!outcome) answerEnded();
        } else {
            failWith(reader.errorCode(), reader.errorMessage());
        }
    };

    const QByteArray head = requestHead(url, method, request.headers, body.size());
    auto sendRequest = [&] {
        moved();
        socket->write(head);
        if (!body.isEmpty()) socket->write(body);
    };
    QTcpSocket *const tcp = socket.get();
    QObject::connect(tcp, &QTcpSocket::readyRead, tcp, [&] {
        moved();
        drain();
    });
    QObject::connect(tcp, &QTcpSocket::bytesWritten, tcp, [&] { moved(); });
    QObject::connect(tcp, &QTcpSocket::disconnected, tcp, [&] { connectionEnded(); });
    QObject::connect(tcp, &QTcpSocket::errorOccurred, tcp, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            connectionEnded();
            return;
        }
        failWith(LegacyTransport::urlErrorFor(int(error), sslErrors), socket->errorString());
    });
    if (secure) {
        auto *tls = static_cast<QSslSocket *>(tcp);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!options.extraCaFile.isEmpty() && QFile::exists(options.extraCaFile))
            config.addCaCertificates(options.extraCaFile, QSsl::Pem);
        tls->setSslConfiguration(config);
        tls->setPeerVerifyName(url.host());
        QObject::connect(tls, &QSslSocket::sslErrors, tls,
                         [&sslErrors](const QList<QSslError> &errors) { sslErrors.append(errors); });
        QObject::connect(tls, &QSslSocket::encrypted, tls, sendRequest);
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, [&] { moved(); });
        QObject::connect(tls, &QTcpSocket::connected, tls, [&] { moved(); });
        tls->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        QObject::connect(tcp, &QTcpSocket::connected, tcp, sendRequest);
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
    idle.start(request.timeout);
    total.start(wholeLimit - elapsed());

    // Cancellation may come from another thread; the transfer ends on its own thread, unless it
    // ended meanwhile.
    auto live = std::make_shared<bool>(true);
    auto registration = token.onCancel([&failWith, live, target = QPointer<QTcpSocket>(tcp)] {
        if (!target) return;
        QMetaObject::invokeMethod(
            target,
            [&failWith, live] {
                if (*live) failWith(UrlError::Cancelled, QStringLiteral("cancelled"));
            },
            Qt::AutoConnection);
    });

    CallbackAwaiter<bool> ended{[&](std::function<void(bool)> done) {
        if (outcome) {
            done(true);
            return;
        }
        wake = std::move(done);
    }};
    co_await ended;
    *live = false;
    registration.reset();
    idle.stop();
    total.stop();
    slow.stop();
    co_return std::move(*outcome);
}

} // namespace

} // namespace bench::legacy
