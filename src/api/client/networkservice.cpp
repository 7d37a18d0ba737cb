// The signed request pipeline of NetworkService: construction, endpoint URLs, signed requests,
// the transport with retries, the cached configuration and the support URL.

#include "api/client/networkservice.h"

#include "api/client/deploymentvalues.h"
#include "api/client/deviceclockcheck.h"
#include "api/client/domainresolver.h"
#include "api/client/mainconfigreceivers.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "api/models/jsonreader.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <chrono>
#include <cmath>

namespace api {

namespace {

// Not owned. Null until shared() or setShared() fills it, and null again once the instance it
// points to is destroyed.
NetworkService *g_shared = nullptr;

// The largest answer taken from each endpoint: far above the largest real one (the main
// configuration is about 60 KB, a GeoIP list a few megabytes), far below what would hurt.
qint64 answerLimit(const QString &endpoint)
{
    constexpr qint64 MiB = 1024 * 1024;
    // The name compared here is the last path component of the request URL, so a URL ending in
    // "/geoip" allows 32 * 1,048,576 = 33,554,432 bytes. An endpoint not named here falls through
    // to the transport's default limit.
    if (endpoint == QLatin1String("geoip")) return 32 * MiB;
    if (endpoint == QLatin1String("main") || endpoint == QLatin1String("service_lists")) return 8 * MiB;
    return platform::http::Request::kDefaultMaxBodyBytes;
}

// The lists are downloads in the background; everything else is a call someone waits for.
const platform::http::RequestLimits &limitsOf(const QString &endpoint)
{
    namespace limits = platform::http::limits;
    if (endpoint == QLatin1String("geoip")) return limits::kGeoIP;
    if (endpoint == QLatin1String("service_lists")) return limits::kServiceLists;
    return limits::kApiCall;
}

// Empty parts are dropped, so "/v1/main/" and "/v1/main" both give "main". A URL without any path
// part gives "/", which matches none of the endpoint names above.
QString lastPathComponent(const QUrl &url)
{
    const QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("/") : parts.last();
}

std::unique_ptr<platform::http::Transport> makeTransport()
{
    // A development deployment trusts the local stand-in's test CA as well.
    return std::make_unique<platform::http::NetworkTransport>(
        platform::http::NetworkTransport::Options{deployment::extraTrustedCaFile()});
}

} // namespace

// Fills the empty collaborators first, because the steps after that read the stored texts and the
// cache through them. The transport, log and appVersion members may stay empty: pinnedSession(),
// log() and appVersion() choose their fallback at the time of use.
NetworkService::NetworkService(Collaborators collaborators, QObject *parent)
    : QObject(parent), m_c(std::move(collaborators))
{
    if (!m_c.security) m_c.security = &SecurityManager::shared();
    if (!m_c.resolver) m_c.resolver = &DomainResolver::shared();
    if (!m_c.clockCheck) m_c.clockCheck = &DeviceClockCheck::shared();
    if (!m_c.values) m_c.values = &ObfuscatedValueStore::shared();
    if (!m_c.supportTransport) m_c.supportTransport = makeTransport;
    if (!m_c.defaults) m_c.defaults = &platform::KeyValueStore::standard();
    if (!m_c.clock) m_c.clock = &platform::Clock::shared();
    if (!m_c.scheduler) m_c.scheduler = &platform::Scheduler::shared();
    if (!m_c.receivers) m_c.receivers = &MainConfigReceivers::shared();
    if (!m_c.analytics) m_c.analytics = &AnalyticsManager::shared();

    m_apiPath = m_c.values->text(ValueId::ApiPath);
    m_defaultDomain = m_c.values->text(ValueId::DefaultDomain);
    m_supportBase64Key = m_c.values->text(ValueId::SupportAesKey);
    m_supportHMACSecret = m_c.values->text(ValueId::SupportHmacSecret);
    m_supportHMACMessage = m_c.values->text(ValueId::SupportHmacMessage);
    // Has to start as false: loadCachedResponse() leaves the flag untouched when there is no cache
    // or the cached answer has no key.
    bool clearKey = false;
    if (auto cached = loadCachedResponse(&clearKey)) {
        // A cache written before the key moved to the keychain is rewritten without it, once, here.
        if (clearKey) cacheResponse(*cached);
        // Set directly and not through setCurrentResponse(), so no signal is sent, and
        // m_hasLiveMainResponse stays false because this answer comes from the cache.
        m_currentResponse = std::move(cached);
        // The time is stored in seconds with a fraction, so 1700000000.5 becomes 1700000000500 ms.
        // Without a stored time the response is still used and its receipt time stays absent.
        if (const auto at = m_c.defaults->doubleValue(QLatin1String(kCachedResponseAtKey)))
            m_currentResponseReceivedAt = QDateTime::fromMSecsSinceEpoch(qint64(*at * 1000.0), Qt::UTC);
    }
}

// Clears the shared pointer only if it points to this object, so destroying another instance
// leaves the installed one in place.
NetworkService::~NetworkService()
{
    if (g_shared == this) g_shared = nullptr;
}

// Returns the installed instance, or makes the process-wide one on first need. That one is never
// deleted: after setShared(nullptr), or after an installed instance is destroyed, the next call
// falls back to it. If an instance was installed before the first call, the set-up in the lambda
// does not run until such a fallback happens.
NetworkService &NetworkService::shared()
{
    if (!g_shared) {
        static NetworkService *instance = [] {
            auto *service = new NetworkService();
            // g_shared is still null while this lambda runs, so nothing in it may call
            // NetworkService::shared(): that would re-enter the initialisation of the static.
            AnalyticsManager::shared().setConfigSource(service);
            SupportLog::setDeviceIdProvider([] { return SecurityManager::shared().vendorID().id; });
            return service;
        }();
        g_shared = instance;
    }
    return *g_shared;
}

void NetworkService::setShared(NetworkService *service)
{
    g_shared = service;
}

QString NetworkService::storeText(int id) const
{
    // The id is narrowed to 8 bits, so it must lie in 0 to 255; 300 would read entry 44.
    return m_c.values->text(std::uint8_t(id));
}

// m_c.transport is the pointer in use and m_pinnedSession is the owner only of a session made
// here. An injected transport is used as it is and stays the property of whoever passed it in.
platform::http::Transport &NetworkService::pinnedSession()
{
    if (!m_c.transport) {
        m_pinnedSession = makeTransport();
        m_c.transport = m_pinnedSession.get();
    }
    return *m_c.transport;
}

QString NetworkService::appVersion() const
{
    if (m_c.appVersion) return m_c.appVersion();
    return platform::currentAppVersion();
}

void NetworkService::setLoading(bool loading)
{
    // Setting the same value again sends no signal, so observers hear of real changes only.
    if (m_isLoading == loading) return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

// Both members are updated before the signal, so a slot that reads them sees a matching pair. The
// signal is sent on each call, even if the new response equals the old one.
void NetworkService::setCurrentResponse(std::optional<APIResponse> response, std::optional<QDateTime> receivedAt)
{
    m_currentResponse = std::move(response);
    // Tests the member just assigned, as `response` has been moved from. A receipt time passed
    // along with no response is dropped.
    m_currentResponseReceivedAt = m_currentResponse ? receivedAt : std::nullopt;
    emit currentResponseChanged();
}

void NetworkService::log(SupportLog::Event event, const QString &message)
{
    if (m_c.log)
        m_c.log(event, message);
    else
        SupportLog::log(event, message);
}

// send() passes the HTTP status with the reason "http", or the transport's error code with the
// reason "network".
void NetworkService::reportFailure(const QString &endpoint, const QString &code, const QString &reason)
{
    m_c.analytics->track(
        {{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}});
}

// --- URLs -------------------------------------------------------------------------------------

QCoro::Task<std::optional<QUrl>> NetworkService::makeURL(QString endpoint)
{
    // The domain text has to bring its own scheme: httpsURLString() turns "http" into "https" but
    // adds nothing to a bare host name.
    const QString domain = co_await m_c.resolver->currentDomain();
    const QString text = httpsURLString(domain + u'/' + m_apiPath + u'/' + endpoint);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) co_return std::nullopt;
    co_return url;
}

QString NetworkService::httpsURLString(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return text;
    if (url.scheme().toLower() != QLatin1String("http")) return text;

    // Rebuild by hand so that everything but the scheme and a default port stays byte for byte.
    const qsizetype schemeEnd = text.indexOf(u':');
    if (schemeEnd < 0) return text;
    QString out = QStringLiteral("https") + text.mid(schemeEnd);
    if (url.port() == 80) {
        const qsizetype authorityStart = out.indexOf(QLatin1String("//"));
        if (authorityStart < 0) return text;
        qsizetype authorityEnd = out.size();
        for (const QChar c : {u'/', u'?', u'#'}) {
            const qsizetype at = out.indexOf(c, authorityStart + 2);
            if (at >= 0 && at < authorityEnd) authorityEnd = at;
        }
        const QString authority = out.mid(authorityStart + 2, authorityEnd - authorityStart - 2);
        // Exactly three characters are cut next, so the original text is returned unless the
        // authority literally ends in ":80".
        if (!authority.endsWith(QLatin1String(":80"))) return text;
        out.remove(authorityEnd - 3, 3);
    }
    return out;
}

// --- Signed requests --------------------------------------------------------------------------

QString NetworkService::encryptedVendorID(const QString &identifier) const
{
    // A failed or empty encryption does not stop the call: this fixed text is then sent as the
    // "vendor_id".
    const std::optional<QString> encrypted = m_c.security->encrypt(identifier);
    if (!encrypted || encrypted->isEmpty()) return QStringLiteral("Encryption Error");
    return *encrypted;
}

QJsonObject NetworkService::commonBody()
{
    const QString identifier = m_c.security->vendorID().id;
    return QJsonObject{{QStringLiteral("vendor_id"), encryptedVendorID(identifier)},
                       {QStringLiteral("version_info"), appVersion()}};
}

std::optional<platform::http::Request> NetworkService::makeSignedRequest(const QUrl &url, const QJsonObject &body,
                                                                         double timeoutSeconds)
{
    // Serialised once, because the signature covers these exact bytes and the same array becomes
    // the body. Serialising again, or changing the body after signing, would break the match.
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) return std::nullopt;
    // The timestamp and nonce go into the signature and into the headers, so both places must use
    // the same values. send() repeats the request as built, so its retries carry them unchanged.
    const qint64 timestamp = m_c.clock->nowSecs();
    const QString nonce = platform::crypto::base64(platform::crypto::randomBytes(32));
    const QString signature = m_c.security->signature(bytes, timestamp, nonce);

    platform::http::Request request;
    request.url = url;
    request.method = "POST";
    request.headers = {
        {"Content-Type", "application/json"},
        {"X-HMAC-Signature", signature.toLatin1()},
        {"X-Timestamp", QByteArray::number(timestamp)},
        {"X-Nonce", nonce.toLatin1()},
        {"User-Agent", kUserAgent},
    };
    request.body = bytes;
    // Rounded to whole milliseconds: 2.5 seconds becomes 2500.
    request.timeout = platform::Duration(qint64(std::llround(timeoutSeconds * 1000.0)));
    request.maxBodyBytes = answerLimit(lastPathComponent(url));
    request.sameOriginRedirectsOnly = true;
    return request;
}

platform::http::RequestBudget NetworkService::budgetFor(const QString &endpoint) const
{
    return platform::http::RequestBudget(limitsOf(endpoint), *m_c.clock);
}

// --- Transport with retries -------------------------------------------------------------------

QCoro::Task<> NetworkService::waitSeconds(double seconds, platform::CancellationToken token, bool *cancelled)
{
    const auto delay = std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0)));
    // sleepFor() gives true when the full delay has passed, and the caller's flag is the opposite
    // of that.
    const bool elapsed = co_await platform::sleepFor(delay, token, *m_c.scheduler);
    *cancelled = !elapsed;
}

// A 200 returns the body at once. A 503 is retried while attempts remain, and any other status
// throws an APIError without a retry. Transport failures are retried and the last one is thrown
// unchanged.
QCoro::Task<QByteArray> NetworkService::send(platform::http::Request request, platform::http::RequestBudget budget,
                                             int maxRetries, double retryDelay, platform::CancellationToken token)
{
    using platform::http::Error;
    const bool hasURL = !request.url.isEmpty();
    const QString label = hasURL ? lastPathComponent(request.url) : QStringLiteral("unknown");
    // A failed "main" call is left out of the failure events while there is no configuration yet.
    // This is decided once, before the first wait, so a response that arrives during the call does
    // not change it.
    const bool quiet = label == QLatin1String("main") && !m_currentResponse;
    const std::optional<QString> urlText =
        hasURL ? std::optional<QString>(request.url.toString(QUrl::FullyEncoded)) : std::nullopt;
    std::optional<Error> lastError;
    platform::http::Transport &transport = pinnedSession();

    const auto pause = std::chrono::milliseconds(qint64(std::llround(retryDelay * 1000.0)));
    // maxRetries counts the repeats, so 2 allows three attempts. The body may lower it when the
    // budget runs short, so the loop must test the variable and not a copy.
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        const QDateTime start = m_c.clock->now();
        // Done anew for each attempt, since earlier attempts and pauses have used up part of the
        // budget.
        budget.apply(request);
        const platform::http::Result result = co_await transport.send(request, token);
        // No time left for a pause and another attempt: this one is the last.
        if (!budget.allows(pause)) maxRetries = attempt;
        std::optional<Error> failure;

        if (result.ok()) {
            const platform::http::Response &response = result.response();
            if (response.status <= 0)
                throw APIError{QStringLiteral("NETWORK_ERROR"), QStringLiteral("Network request failed"), std::nullopt};
            // Taken right after the answer, so that `start` and `end` enclose the moment the
            // server wrote its Date header.
            const QDateTime end = m_c.clock->now();
            if (const auto date = response.header("Date"))
                m_c.clockCheck->observe(QString::fromLatin1(*date), start, end);
            // Any real HTTP status counts as reachable, even a 500: the domain answered.
            if (urlText) m_c.resolver->noteReachable(*urlText);

            if (response.status == 200) co_return response.body;

            // A 503 on the last attempt goes to the else branch and is reported and thrown like
            // other statuses. Otherwise `continue` skips the failure handling below, so a 503 that
            // is retried is not reported.
            if (response.status == 503 && attempt < maxRetries) {
                bool cancelled = false;
                co_await waitSeconds(retryDelay, token, &cancelled);
                if (!cancelled) continue;
                // Attempts remain at this point, so the code below neither reports the
                // cancellation nor counts it against the domain; it goes on to its own wait on the
                // same token.
                failure = Error::cancellation();
            } else {
                if (!quiet) reportFailure(label, QString::number(response.status), QStringLiteral("http"));
                const APIError base = APIError::fromHttpStatus(response.status);
                const QJsonDocument doc = QJsonDocument::fromJson(response.body);
                if (doc.isObject()) {
                    // The server's own wording replaces the standard one only if the reader
                    // reports no failure and the message is not blank; a title alone is not
                    // enough. The code stays that of the HTTP status in either case.
                    json::ObjectReader reader(doc.object(), json::Mode::Strict);
                    const auto title = reader.take<QString>("title");
                    const auto message = reader.take<QString>("message");
                    if (!reader.failed()) {
                        if (const auto cleaned = cleanServerText(message, 500))
                            throw APIError{base.code, *cleaned, cleanServerText(title, 80)};
                    }
                }
                throw base;
            }
        } else {
            failure = result.error();
        }

        // A transport failure, or a cancelled wait after a 503. An answer over its size limit would
        // only come again as large: it ends the call like the last attempt.
        lastError = failure;
        m_c.clockCheck->observe(*failure);
        // Moving the counter to the end makes the next test true: with maxRetries 3, a failure at
        // attempt 0 jumps to 3, is reported, and the loop ends.
        if (failure->is(platform::http::UrlError::DataLengthExceedsMaximum)) attempt = maxRetries;
        // Only the final failure is reported and noted against the domain, so a call that recovers
        // on a retry leaves no mark.
        if (attempt == maxRetries) {
            if (!quiet) reportFailure(label, QString::number(failure->code), QStringLiteral("network"));
            if (urlText) m_c.resolver->noteTransportFailure(*urlText, DomainResolver::failureKind(*failure));
        } else {
            bool cancelled = false;
            co_await waitSeconds(retryDelay, token, &cancelled);
            // A cancelled pause throws the cancellation, not the transport failure that led to the
            // pause.
            if (cancelled) throw Error::cancellation();
        }
    }

    if (lastError) throw *lastError;
    // Reached only with a negative maxRetries, when the loop body never runs; any other way out of
    // the loop has set lastError.
    throw APIError{QStringLiteral("NETWORK_ERROR"), QStringLiteral("Network request failed"), std::nullopt};
}

// Counts grapheme clusters, so a cut never splits an emoji or a letter from its accent. With limit
// 2, "abc" has boundaries at 1 and 2 and gives "ab"; with limit 5 the finder runs out after 3 and
// the whole trimmed text is returned.
std::optional<QString> NetworkService::cleanServerText(const std::optional<QString> &text, int limit)
{
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return trimmed;
        position = next;
        ++count;
    }
    return trimmed.left(position);
}

// --- Cached configuration and support URL -----------------------------------------------------

std::optional<APIResponse> NetworkService::loadCachedResponse(bool *holdsClearKey) const
{
    const auto data = m_c.defaults->bytesValue(QLatin1String(kCachedResponseKey));
    if (!data) return std::nullopt;
    std::optional<APIResponse> response = APIResponse::fromJsonData(*data);
    // Returns before the flag is written when there is no key to open, so callers must initialise
    // it themselves.
    if (!response || !response->main.keyData) return response;
    const QString stored = *response->main.keyData;
    if (holdsClearKey) *holdsClearKey = platform::PrivateKeyVault::holdsClearKey(stored);
    // A key the keychain cannot give now is left out: a reference is no configuration.
    response->main.keyData = m_keys.open(stored).text;
    return response;
}

void NetworkService::cacheResponse(const APIResponse &response)
{
    // Works on a copy, so the caller's response keeps its usable key and only the stored one
    // carries the sealed form.
    APIResponse cached = response;
    if (cached.main.keyData) cached.main.keyData = m_keys.seal(*cached.main.keyData).text;
    // The receipt time under kCachedResponseAtKey is not touched here, so the constructor's
    // rewrite of an old cache keeps its original time.
    m_c.defaults->setBytes(QLatin1String(kCachedResponseKey), cached.toJsonData());
}

void NetworkService::saveSupportURL(const QString &url)
{
    m_c.defaults->setString(QLatin1String(kSupportURLKey), url);
}

std::optional<QString> NetworkService::cachedSupportURL() const
{
    return m_c.defaults->stringValue(QLatin1String(kSupportURLKey));
}

std::optional<QString> NetworkService::supportURL() const
{
    // The current response wins; one that has no support link falls back to the last saved URL.
    if (m_currentResponse && m_currentResponse->main.linkSupport) return m_currentResponse->main.linkSupport;
    return cachedSupportURL();
}

} // namespace api
