#include "platform/http/networktransport.h"
#include "platform/tasks/callbackawaiter.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <algorithm>
#include <functional>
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
    for (const auto &[k, v] : request.headers)
        req.setRawHeader(k, v);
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

    auto drain = [&request, reply] {
        if (reply) request.bodySink(reply->readAll());
    };
    if (request.bodySink) connect(reply, &QNetworkReply::readyRead, reply, drain);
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
    // The answer's size is checked as it arrives: first the length it declares, then what came.
    bool tooLarge = false;
    auto checkSize = [&tooLarge, reply, limit = request.maxBodyBytes](qint64 received) {
        if (!reply || reply->isFinished()) return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (received > limit || (declared.isValid() && declared.toLongLong() > limit)) {
            tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [checkSize] { checkSize(0); });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [checkSize](qint64 received, qint64) { checkSize(received); });

    Scheduler &scheduler = m_options.scheduler ? *m_options.scheduler : Scheduler::shared();
    Deadline idle(scheduler, expire);
    auto restartIdle = [&idle, limit = request.timeout] { idle.start(limit); };
    connect(reply, &QNetworkReply::uploadProgress, reply, restartIdle);
    connect(reply, &QNetworkReply::downloadProgress, reply, restartIdle);
    connect(reply, &QNetworkReply::metaDataChanged, reply, restartIdle);
    connect(reply, &QNetworkReply::encrypted, reply, restartIdle);
    restartIdle();
    Deadline total(scheduler, expire);
    if (request.totalTimeout) total.start(*request.totalTimeout);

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
    if (request.bodySink) drain();
    idle.stop();
    total.stop();
    reply->deleteLater();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Qt reports HTTP error statuses as content errors; they are answers, not transfer failures.
    // The last bytes may come with the end of the transfer.
    tooLarge = tooLarge || reply->bytesAvailable() > request.maxBodyBytes;
    if (tooLarge)
        co_return Error::url(UrlError::DataLengthExceedsMaximum,
                             QStringLiteral("the answer is larger than %1 bytes").arg(request.maxBodyBytes));
    const bool isAnswer =
        statusAttr.isValid() &&
        (error == QNetworkReply::NoError || (error >= QNetworkReply::ContentAccessDenied && !timedOut && !cancelled));
    if (isAnswer) {
        Response response;
        response.url = reply->url();
        response.status = statusAttr.toInt();
        for (const auto &pair : reply->rawHeaderPairs())
            response.headers.append(pair);
        response.body = reply->readAll();
        co_return response;
    }
    if (timedOut) co_return Error::url(UrlError::TimedOut, QStringLiteral("the request timed out"));
    if (cancelled) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    co_return Error::url(urlErrorFor(int(error), sslErrors), reply->errorString());
}

} // namespace platform::http
