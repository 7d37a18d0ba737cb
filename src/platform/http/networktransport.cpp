#include "platform/http/networktransport.h"
#include "platform/tasks/callbackawaiter.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace platform::http {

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

// How much the reply may read ahead of us: the answer is taken out and counted as it comes, so a
// refused one never grows the process by more than this.
constexpr qint64 kReadAhead = 256 * 1024;
// The most set aside for an answer before it arrives.
constexpr qint64 kLargestReserve = 64 * 1024 * 1024;

} // namespace

NetworkTransport::NetworkTransport(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCache(nullptr);
}

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

NetworkTransport::~NetworkTransport() = default;

int NetworkTransport::urlErrorFor(int networkError, const QList<QSslError> &sslErrors)
{
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyConnectionClosedError:
        return UrlError::CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
        return UrlError::NetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return UrlError::CannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return UrlError::TimedOut;
    case QNetworkReply::OperationCanceledError:
        return UrlError::Cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return sslErrorCode(sslErrors);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return UrlError::NotConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return UrlError::HTTPTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return UrlError::RedirectToNonExistentLocation;
    case QNetworkReply::ProtocolUnknownError:
        return UrlError::UnsupportedURL;
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::AuthenticationRequiredError:
        return UrlError::UserAuthenticationRequired;
    case QNetworkReply::ProtocolFailure:
        return UrlError::CannotParseResponse;
    default:
        return UrlError::BadServerResponse;
    }
}

QCoro::Task<Result> NetworkTransport::send(Request request, CancellationToken token)
{
    if (token.isCancelled()) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return Error::url(UrlError::BadURL, QStringLiteral("bad URL"));
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        co_return Error::url(UrlError::UnsupportedURL, QStringLiteral("unsupported URL"));

    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, request.sameOriginRedirectsOnly
                                                                   ? QNetworkRequest::SameOriginRedirectPolicy
                                                                   : QNetworkRequest::NoLessSafeRedirectPolicy);
    bool namesEncoding = false;
    for (const auto &[k, v] : request.headers) {
        req.setRawHeader(k, v);
        namesEncoding = namesEncoding || k.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    // Named here, Qt leaves the body as it came: the decoder below undoes the coding.
    if (!namesEncoding) req.setRawHeader("Accept-Encoding", "gzip, deflate");
    if (scheme == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_options.extraCaFile.isEmpty() && QFile::exists(m_options.extraCaFile))
            tls.addCaCertificates(m_options.extraCaFile, QSsl::Pem);
        req.setSslConfiguration(tls);
    }

    QPointer<QNetworkReply> reply = m_manager->sendCustomRequest(req, request.method, request.body);
    QList<QSslError> sslErrors;
    connect(reply, &QNetworkReply::sslErrors, reply,
            [&sslErrors](const QList<QSslError> &errors) { sslErrors.append(errors); });

    // The answer's size is checked as it arrives: first the length it declares, then what came on
    // the wire and what that decodes to.
    bool tooLarge = false;
    bool undecodable = false;
    qint64 wireBytes = 0;
    qint64 bodyBytes = 0;
    QByteArray body;
    std::unique_ptr<BodyDecoder> decoder;
    const qint64 limit = request.maxBodyBytes;
    auto stop = [reply] {
        if (reply && !reply->isFinished()) reply->abort();
    };
    auto deliver = [&](QByteArrayView chunk) {
        bodyBytes += chunk.size();
        if (bodyBytes > limit) {
            tooLarge = true;
            return false;
        }
        if (request.bodySink)
            request.bodySink(chunk);
        else
            body.append(chunk);
        return true;
    };
    auto drain = [&, reply] {
        if (!reply || tooLarge || undecodable) return;
        if (!decoder) {
            decoder = std::make_unique<BodyDecoder>(
                BodyDecoder::codingOf(reply->rawHeader(QByteArrayLiteral("Content-Encoding"))));
            // Room for the whole body at once: growing by doubling would hold twice the limit for a
            // moment. Pages never written take no memory.
            if (!request.bodySink) {
                const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
                const qint64 expected = declared.isValid() ? declared.toLongLong() : limit;
                body.reserve(qsizetype(std::clamp<qint64>(expected, 0, std::min<qint64>(limit, kLargestReserve))));
            }
        }
        while (reply->isOpen() && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), kReadAhead));
            if (chunk.isEmpty()) break;
            wireBytes += chunk.size();
            if (wireBytes > limit) {
                tooLarge = true;
            } else if (!decoder->feed(chunk, deliver) && !tooLarge) {
                undecodable = true;
            }
            if (tooLarge || undecodable) {
                stop();
                return;
            }
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, drain);
    if (request.progress) {
        connect(reply, &QNetworkReply::downloadProgress, reply, [&request, reply](qint64 received, qint64 total) {
            // Progress is reported for successful answers only; an error body is not the download.
            if (reply && reply->error() == QNetworkReply::NoError) request.progress(received, total);
        });
    }

    bool timedOut = false;
    auto expire = [&timedOut, reply] {
        if (reply && !reply->isFinished()) {
            timedOut = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [&tooLarge, reply, limit] {
        if (!reply || reply->isFinished()) return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limit) {
            tooLarge = true;
            reply->abort();
        }
    });

    // Two limits: one for the next bytes, started over whenever something moves, and one for the
    // whole transfer on the continuous clock, which also counts time the machine slept (a timer
    // does not, so each movement looks at the clock as well).
    Scheduler &scheduler = m_options.scheduler ? *m_options.scheduler : Scheduler::shared();
    const Clock &clock = m_options.clock ? *m_options.clock : Clock::shared();
    const Duration wholeLimit = request.transferLimit();
    const auto startedAt = clock.continuous();
    Deadline idle(scheduler, expire);
    auto restartIdle = [&idle, &clock, &expire, startedAt, wholeLimit, limit = request.timeout] {
        const auto elapsed = std::chrono::duration_cast<Duration>(clock.continuous() - startedAt);
        if (elapsed >= wholeLimit) {
            expire();
            return;
        }
        idle.start(limit);
    };
    connect(reply, &QNetworkReply::uploadProgress, reply, restartIdle);
    connect(reply, &QNetworkReply::downloadProgress, reply, restartIdle);
    connect(reply, &QNetworkReply::metaDataChanged, reply, restartIdle);
    connect(reply, &QNetworkReply::encrypted, reply, restartIdle);
    idle.start(request.timeout);
    Deadline total(scheduler, expire);
    total.start(wholeLimit);

    bool cancelled = false;
    auto registration = token.onCancel([&cancelled, reply] {
        // Cancellation may come from another thread; the reply is aborted on its own thread.
        QMetaObject::invokeMethod(
            reply,
            [&cancelled, reply] {
                if (reply && !reply->isFinished()) {
                    cancelled = true;
                    reply->abort();
                }
            },
            Qt::AutoConnection);
    });

    CallbackAwaiter<bool> finished{[reply](std::function<void(bool)> done) {
        if (reply->isFinished()) {
            done(true);
            return;
        }
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [done] { done(true); }, Qt::SingleShotConnection);
    }};
    co_await finished;
    registration.reset();
    drain();
    idle.stop();
    total.stop();
    reply->deleteLater();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (tooLarge)
        co_return Error::url(UrlError::DataLengthExceedsMaximum,
                             QStringLiteral("the answer is larger than %1 bytes").arg(request.maxBodyBytes));
    if (timedOut) co_return Error::url(UrlError::TimedOut, QStringLiteral("the request timed out"));
    if (cancelled) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    // A coded body that broke off or did not decode is no answer: what came is not the body.
    const Error undecoded = Error::url(UrlError::CannotDecodeContentData,
                                       QStringLiteral("the answer's content coding could not be undone"));
    if (undecodable) co_return undecoded;
    // Qt reports HTTP error statuses as content errors; they are answers, not transfer failures.
    const bool isAnswer =
        statusAttr.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied);
    if (isAnswer) {
        if (decoder && !decoder->complete()) co_return undecoded;
        Response response;
        response.url = reply->url();
        response.status = statusAttr.toInt();
        for (const auto &pair : reply->rawHeaderPairs())
            response.headers.append(pair);
        response.body = std::move(body);
        co_return response;
    }
    co_return Error::url(urlErrorFor(int(error), sslErrors), reply->errorString());
}

} // namespace platform::http
