// The support-chat request: its own key, fixed token, session and status table.

#include "api/client/networkservice.h"
#include "api/client/securitymanager.h"
#include "api/models/jsonreader.h"
#include "platform/crypto/crypto.h"
#include "platform/tasks/waituntil.h"

#include <QJsonDocument>

#include <chrono>

namespace api {

namespace {

APIError supportStatusError(int status)
{
    switch (status) {
    case 401:
        return APIError::client("UNAUTHORIZED", "Authentication failed. Please restart the app.");
    case 403:
        return APIError::client("FORBIDDEN", "Access denied. Please check your credentials.");
    case 429:
        return APIError::client("RATE_LIMIT", "Too many requests. Please wait and try again.");
    default:
        if (status >= 500 && status <= 599)
            return APIError::client("SERVER_OVERLOAD", "Server is temporarily overloaded. Please try again later.");
        return APIError::client("BAD_REQUEST", "Invalid request. Please try again.");
    }
}

constexpr auto kSupportRetryPause = std::chrono::milliseconds(3000);
// The longest wait for a network before the message is given up.
constexpr auto kNetworkWait = std::chrono::milliseconds(60'000);
// How often an offline message looks whether the network is back.
constexpr auto kNetworkPoll = std::chrono::milliseconds(500);

// The failures worth one more try: the network, not the server, was in the way.
bool isTransientNetworkError(const platform::http::Error &e)
{
    using namespace platform::http::UrlError;
    if (!e.isUrlError()) return false;
    for (const int code : {TimedOut, CannotFindHost, CannotConnectToHost, NetworkConnectionLost, DNSLookupFailed,
                           NotConnectedToInternet, DataNotAllowed}) {
        if (e.code == code) return true;
    }
    return false;
}

} // namespace

QString NetworkService::supportSignature() const
{
    return platform::crypto::hex(
        platform::crypto::hmacSha256(m_supportHMACSecret.toUtf8(), m_supportHMACMessage.toUtf8()));
}

std::optional<QString> NetworkService::encryptVendorIDForSupport() const
{
    std::optional<QByteArray> key = platform::crypto::fromBase64(m_supportBase64Key);
    if (!key) return std::nullopt;
    if (key->size() == 16) *key += *key;
    if (key->size() != 32) return std::nullopt;
    const QString identifier = m_c.security->vendorID().id;
    const std::optional<QByteArray> sealed = platform::crypto::aesGcmSeal(*key, identifier.toUtf8());
    if (!sealed) return std::nullopt;
    return platform::crypto::base64(*sealed);
}

QCoro::Task<SupportChatResponse> NetworkService::sendSupportMessage(QString message, platform::CancellationToken token)
{
    setLoading(true);
    struct Scope {
        NetworkService *self;
        ~Scope() { self->setLoading(false); }
    } scope{this};

    const std::optional<QString> link = supportURL();
    // The link comes from the server: http is raised to https as for the other service links, and
    // the message only ever leaves over https.
    const QUrl url = link ? QUrl(httpsURLString(*link), QUrl::StrictMode) : QUrl();
    if (!url.isValid() || url.isEmpty() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        throw APIError::client("SUPPORT_URL_UNAVAILABLE", "Support URL not available from main API");

    const std::optional<QString> identifier = encryptVendorIDForSupport();
    if (!identifier) throw APIError::client("ENCRYPTION_FAILED", "Failed to encrypt vendor ID for support");

    const QJsonObject body{{QStringLiteral("vendor_id"), *identifier}, {QStringLiteral("message_text"), message}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) throw APIError::client("SERIALIZATION_FAILED", "Failed to serialize request parameters");

    platform::http::Request request;
    request.url = url;
    request.method = "POST";
    request.headers = {
        {"Content-Type", "application/json; charset=utf-8"},
        {"X-HMAC-Signature", supportSignature().toLatin1()},
        {"User-Agent", kUserAgent},
    };
    request.body = bytes;
    request.sameOriginRedirectsOnly = true; // the signature never goes to another host
    // The wait for a network, the attempts and the pause between them share the message's limits.
    const platform::http::RequestBudget budget(platform::http::limits::kSupportMessage, *m_c.clock);
    // A session of its own for this message; both attempts use it.
    const std::unique_ptr<platform::http::Transport> session = m_c.supportTransport();

    // Offline, the message waits for a network, as the network monitor sees it, within the
    // transfer's own limit, instead of failing at once.
    AnalyticsManager *monitor = m_c.analytics;
    platform::WaitUntil online{[monitor] { return monitor->lastNetworkSatisfied() != std::optional<bool>(false); },
                               std::min(kNetworkWait, budget.left()),
                               kNetworkPoll,
                               this,
                               token,
                               m_c.clock,
                               m_c.scheduler};
    if (!co_await platform::waitUntil(online)) {
        if (token.isCancelled()) throw platform::http::Error::cancellation();
        throw platform::http::Error::url(platform::http::UrlError::NotConnectedToInternet,
                                         QStringLiteral("no network within the time limit"));
    }

    for (int attempt = 1;; ++attempt) {
        budget.apply(request);
        const platform::http::Result result = co_await session->send(request, token);
        if (!result.ok()) {
            const platform::http::Error failure = result.error();
            if (attempt == 1 && isTransientNetworkError(failure) && budget.allows(kSupportRetryPause)) {
                co_await platform::sleepFor(kSupportRetryPause, token, *m_c.scheduler); // a cancelled pause is ignored
                continue;
            }
            throw failure;
        }
        const platform::http::Response &response = result.response();
        if (response.status <= 0) throw APIError::client("NETWORK_ERROR", "Network request failed");
        if (response.status != 200) {
            log(SupportLog::Event::ApiError, QStringLiteral("support_chat http ") + QString::number(response.status));
            throw supportStatusError(response.status);
        }
        std::optional<SupportChatResponse> record = json::decode<SupportChatResponse>(response.body);
        if (!record) throw APIError::client("SUPPORT_DECODE_ERROR", "Failed to decode support response");
        co_return std::move(*record);
    }
}

} // namespace api
