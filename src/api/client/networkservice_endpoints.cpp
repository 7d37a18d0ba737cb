// The endpoints built on the standard call: key and server change, the secondary endpoints,
// version check, push token, GeoIP download and the payment activation.

#include "api/client/networkservice.h"
#include "api/client/securitymanager.h"
#include "api/models/jsonreader.h"
#include "platform/defaults/keyvaluestore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <array>
#include <chrono>

namespace api {

namespace {

// Last resort of shareURL(), used when neither the current configuration nor the stored value
// gives a link.
constexpr int kShareLinkEntry = 112;

// Pauses before the outer attempts of the service-list and GeoIP downloads.
constexpr std::array<std::chrono::milliseconds, 3> kOuterAttemptPauses = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

// Clears the shared loading flag on every exit of a request that set it.
struct LoadingScope {
    // Must hold a callable: an empty std::function would throw out of the destructor, which ends
    // the program.
    std::function<void()> clear;
    ~LoadingScope() { clear(); }
};

// What a key answer brought, for the diagnostic log: its code and whether the key and its address
// came, never the key or the address themselves.
QString keyAnswerLine(const VPNKeyResponse &answer)
{
    const auto exists = [](const std::optional<QString> &field) {
        return field ? QStringLiteral("true") : QStringLiteral("false");
    };
    // A missing result code is logged as -1, so an answer with only a key reads "result=-1,
    // keyData exists: true, keyIP exists: false".
    return QStringLiteral("VPNKeyResponse: result=%1, keyData exists: %2, keyIP exists: %3")
        .arg(answer.result.value_or(-1))
        .arg(exists(answer.keyData), exists(answer.keyIP));
}

// The service's answer to the push-token registration, for the diagnostic log; not the token.
QString pushAnswerLine(const PushTokenResponse &answer)
{
    return QStringLiteral("Push token registered: ") + answer.update.value_or(QStringLiteral("unknown"));
}

} // namespace

template <class T> std::optional<T> NetworkService::decodeRecord(const QByteArray &bytes)
{
    return json::decode<T>(bytes);
}

// Sends one signed POST body to a named endpoint and hands back the raw bytes; decoding is left to
// the caller. The parameters are taken by value because the coroutine still needs them after it
// suspends, when a caller's temporaries may be gone.
QCoro::Task<QByteArray> NetworkService::standardCall(QString endpoint, QJsonObject extra, double timeoutSeconds,
                                                     int maxRetries, double retryDelay,
                                                     platform::CancellationToken token,
                                                     std::optional<platform::http::RequestBudget> budget)
{
    // A caller that makes several calls in a row passes its own budget so that they all draw on
    // the same one; a single call gets a fresh one here.
    if (!budget) budget = budgetFor(endpoint);
    const std::optional<QUrl> url = co_await makeURL(endpoint);
    if (!url) throw APIError::client("NO_URL", "Failed to construct URL");
    QJsonObject body = commonBody();
    // The extra fields go in before signing, as makeSignedRequest() takes the finished body.
    // insert() replaces an existing key, so an extra field wins over a common one of the same
    // name.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        body.insert(it.key(), it.value());
    const std::optional<platform::http::Request> request = makeSignedRequest(*url, body, timeoutSeconds);
    if (!request) throw APIError::client("NO_HMAC", "Failed to generate HMAC signature");
    QByteArray bytes = co_await send(*request, *budget, maxRetries, retryDelay, token);
    co_return bytes;
}

// Adds typed decoding to standardCall(). An answer that arrives but cannot be decoded is not
// requested again: send() has already returned by then, so DECODE_ERROR goes straight to the
// caller.
template <class T>
QCoro::Task<T> NetworkService::standardEndpoint(QString endpoint, QJsonObject extra, double timeoutSeconds,
                                                int maxRetries, double retryDelay, platform::CancellationToken token)
{
    const QByteArray bytes = co_await standardCall(endpoint, extra, timeoutSeconds, maxRetries, retryDelay, token);
    std::optional<T> record = decodeRecord<T>(bytes);
    if (!record) throw APIError::client("DECODE_ERROR", "Failed to decode response");
    co_return std::move(*record);
}

// --- Key and server change --------------------------------------------------------------------

QCoro::Task<VPNKeyResponse> NetworkService::getKey(platform::CancellationToken token)
{
    setLoading(true);
    // Declared right after the flag is raised, so an exception from the request below also lowers
    // it while the coroutine unwinds. The log line is then skipped, since there is no record to
    // describe.
    LoadingScope scope{[this] { setLoading(false); }};
    VPNKeyResponse record = co_await standardEndpoint<VPNKeyResponse>(QStringLiteral("getkey"), {}, 15, 3, 2.0, token);
    log(SupportLog::Event::KeyReceived, keyAnswerLine(record));
    co_return record;
}

QCoro::Task<VPNKeyResponse> NetworkService::changeServer(platform::CancellationToken token)
{
    setLoading(true);
    LoadingScope scope{[this] { setLoading(false); }};
    // Passes 0 for maxRetries where getKey() passes 3, so the two calls differ in more than the
    // endpoint name.
    VPNKeyResponse record =
        co_await standardEndpoint<VPNKeyResponse>(QStringLiteral("change_server"), {}, 15, 0, 1.0, token);
    log(SupportLog::Event::ServerChange, keyAnswerLine(record));
    co_return record;
}

// --- Secondary endpoints ----------------------------------------------------------------------

template <class T>
QCoro::Task<std::optional<T>>
NetworkService::firstReadableAnswer(QString endpoint, std::function<std::optional<T>(const QByteArray &)> read,
                                    platform::CancellationToken token)
{
    // Created once, outside the loop, and passed to each standardCall(). Without it every outer
    // attempt would start with a new budget and the total would not be bounded by one.
    const platform::http::RequestBudget budget = budgetFor(endpoint);
    for (const auto pause : kOuterAttemptPauses) {
        // A pause that no longer fits the budget ends the whole search with nullopt instead of
        // waiting for an attempt that could not be made.
        if (!budget.allows(pause)) break;
        if (pause.count() > 0)
            co_await platform::sleepFor(pause, token, *m_c.scheduler); // a cancelled pause ends early
        QByteArray bytes;
        try {
            // The retries requested here happen inside one outer attempt; the pauses of this loop
            // come on top of them.
            bytes = co_await standardCall(endpoint, {}, 30, 3, 2.0, token, budget);
        } catch (const platform::http::Error &e) {
            // An answer over its limit would be as large next time.
            if (e.is(platform::http::UrlError::DataLengthExceedsMaximum)) co_return std::nullopt;
            // The next pause is taken at the top of the loop, not here: co_await is not allowed
            // inside a catch handler.
            continue;
        } catch (...) {
            // Failures before sending, such as NO_URL or NO_HMAC, also count as a used attempt, so
            // the caller gets nullopt for them and not an exception.
            continue;
        }
        // An answer that arrived but that read() rejects is treated like a failed transfer: the
        // loop moves on to the next pause and asks again.
        if (std::optional<T> answer = read(bytes)) co_return answer;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ServiceListsResponse>> NetworkService::fetchServiceLists(platform::CancellationToken token)
{
    std::optional<ServiceListsResponse> lists = co_await firstReadableAnswer<ServiceListsResponse>(
        QStringLiteral("service_lists"),
        [](const QByteArray &bytes) {
            // An empty body counts as unreadable and so leads to another outer attempt.
            return bytes.isEmpty() ? std::nullopt : decodeRecord<ServiceListsResponse>(bytes);
        },
        token);
    co_return lists;
}

QCoro::Task<StoreOpenResponse> NetworkService::openStore(platform::CancellationToken token)
{
    // Not a coroutine itself: it returns the task of standardEndpoint(), whose by-value parameters
    // keep the arguments alive. Unlike getKey(), it leaves the loading flag alone.
    return standardEndpoint<StoreOpenResponse>(QStringLiteral("st_open"), {}, 10, 3, 2.0, token);
}

QCoro::Task<CancelServiceResponse> NetworkService::cancelSubscription(platform::CancellationToken token)
{
    return standardEndpoint<CancelServiceResponse>(QStringLiteral("cancel_sub_api"), {}, 10, 3, 2.0, token);
}

QCoro::Task<MoveCodeResponse> NetworkService::requestMoveCode(QString userAccount, platform::CancellationToken token)
{
    return standardEndpoint<MoveCodeResponse>(QStringLiteral("request_move_code"),
                                              QJsonObject{{QStringLiteral("user_account"), userAccount}}, 15, 2, 2.0,
                                              token);
}

QCoro::Task<TransferResponse> NetworkService::moveSubscription(QString userAccount, QString code,
                                                               platform::CancellationToken token)
{
    return standardEndpoint<TransferResponse>(
        QStringLiteral("move_sub"),
        QJsonObject{{QStringLiteral("user_account"), userAccount}, {QStringLiteral("code"), code}}, 15, 2, 2.0, token);
}

// Tells whether sharing is offered. A link in the current configuration decides alone, and an
// empty one means no.
bool NetworkService::isShareAvailable() const
{
    if (m_currentResponse && m_currentResponse->main.linkShare) return !m_currentResponse->main.linkShare->isEmpty();
    const auto cached = m_c.defaults->stringValue(QLatin1String(kShareURLKey));
    // With nothing stored yet the answer is yes, because shareURL() can still fall back to its
    // store entry. A stored empty string means no; handleMainResponse() stores the link even when
    // it is empty for this reason.
    return !cached || !cached->isEmpty();
}

QString NetworkService::shareURL() const
{
    // Here an empty link only moves on to the next source, so the result does not show that
    // sharing is turned off. Ask isShareAvailable() for that.
    if (m_currentResponse && m_currentResponse->main.linkShare && !m_currentResponse->main.linkShare->isEmpty())
        return *m_currentResponse->main.linkShare;
    const auto cached = m_c.defaults->stringValue(QLatin1String(kShareURLKey));
    if (cached && !cached->isEmpty()) return *cached;
    return storeText(kShareLinkEntry);
}

bool NetworkService::showsCompany() const
{
    // The current configuration wins even when it says false; the stored value counts only if the
    // field is absent, and with neither the answer is false.
    if (m_currentResponse && m_currentResponse->main.showCompany) return *m_currentResponse->main.showCompany;
    return m_c.defaults->boolValue(QLatin1String(kShowCompanyKey)).value_or(false);
}

// --- Version check and push token -------------------------------------------------------------

QCoro::Task<AppVersionResponse> NetworkService::checkAppVersion(platform::CancellationToken token)
{
    return standardEndpoint<AppVersionResponse>(QStringLiteral("check_app_version"), {}, 6, 3, 3.0, token);
}

QCoro::Task<PushTokenResponse> NetworkService::sendPushToken(QString pushToken, platform::CancellationToken token)
{
    const QJsonObject extra{{QStringLiteral("push_id"), pushToken}};
    PushTokenResponse answer =
        co_await standardEndpoint<PushTokenResponse>(QStringLiteral("add_push"), extra, 10, 3, 2.0, token);
    log(SupportLog::Event::AppOpen, pushAnswerLine(answer));
    co_return answer;
}

// --- GeoIP ------------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> NetworkService::fetchGeoIP(platform::CancellationToken token)
{
    // The reader's nullopt is what triggers another download, so readGeoIPAnswer() must return it
    // for content that is not a usable list.
    std::optional<QString> list =
        co_await firstReadableAnswer<QString>(QStringLiteral("geoip"), &NetworkService::readGeoIPAnswer, token);
    co_return list;
}

// Accepts two forms of answer: a plain text list, returned as it came, or JSON, from which
// extractCIDRList() picks the ranges.
std::optional<QString> NetworkService::readGeoIPAnswer(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the data an error, where a stateful decoder
    // would wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Clearing the text sends invalid UTF-8 past the JSON branch to the empty check below, which
    // rejects it.
    if (decoder.hasError()) text.clear();
    const QString trimmed = text.trimmed();
    // The trimmed copy serves only to find the first character, so leading blanks do not hide
    // JSON.
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
        // Broken JSON is refused here; otherwise it would fall through and be returned as a plain
        // text list.
        if (parseError.error != QJsonParseError::NoError) return std::nullopt;
        return extractCIDRList(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    }
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> NetworkService::extractCIDRList(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        // A slash is the only test for a range; the address and prefix length are not checked.
        return text.contains(u'/') ? std::optional<QString>(text) : std::nullopt;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (const char *key : {"data", "cidrs", "geoip", "body", "payload", "result"}) {
            const QString name = QLatin1String(key);
            if (!object.contains(name)) continue;
            if (auto found = extractCIDRList(object.value(name))) return found;
        }
        return std::nullopt;
    }
    if (value.isArray()) {
        QStringList kept;
        for (const QJsonValue element : value.toArray()) {
            // Elements are not searched recursively: arrays and objects inside an array are
            // skipped, as are strings without a slash.
            if (element.isString() && element.toString().contains(u'/')) kept << element.toString();
        }
        if (kept.isEmpty()) return std::nullopt;
        return kept.join(u'\n');
    }
    return std::nullopt;
}

// --- Payment activation -----------------------------------------------------------------------

QCoro::Task<ActivationResponse> NetworkService::requestActivation(QString urlString, QString subscribeType,
                                                                  QString subscribeName,
                                                                  platform::CancellationToken token)
{
    // Sends the activation to an address given by the caller, so it builds its own request instead
    // of using standardCall(), and the common body fields are not added.
    setLoading(true);
    LoadingScope scope{[this] { setLoading(false); }};

    const QUrl url(httpsURLString(urlString), QUrl::StrictMode);
    // The address comes from the server: only https is accepted.
    if (!url.isValid() || url.isEmpty() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        throw APIError::client("NO_URL", "Failed to construct URL");

    // Comes back empty when the support key is not valid base64 or has a length other than 16 or
    // 32 bytes, or when sealing fails.
    const std::optional<QString> identifier = encryptVendorIDForSupport();
    if (!identifier) throw APIError::client("ENCRYPTION_FAILED", "Failed to encrypt vendor ID for support");

    // The identifier is sealed once and the same text is sent under both "pay_type" and "user".
    const QJsonObject body{
        {QStringLiteral("subscribe_type"), subscribeType}, {QStringLiteral("pay_type"), *identifier},
        {QStringLiteral("subscribe_name"), subscribeName}, {QStringLiteral("user"), *identifier},
        {QStringLiteral("version_info"), appVersion()},
    };
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) throw APIError::client("NO_HMAC", "Failed to generate HMAC signature");
    const QString signature = m_c.security->paymentSignature();
    if (signature.isEmpty()) throw APIError::client("NO_HMAC", "Failed to generate HMAC signature");

    platform::http::Request request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"X-HMAC-Signature", signature.toLatin1()}};
    request.body = bytes;
    request.sameOriginRedirectsOnly = true; // the signature never goes to another host
    request.timeout = std::chrono::seconds(15);

    // The limits are named directly because there is no endpoint name to pass to budgetFor().
    const platform::http::RequestBudget budget(platform::http::limits::kPaymentActivation, *m_c.clock);
    const QByteArray answer = co_await send(request, budget, 5, 2.0, token);
    std::optional<ActivationResponse> record = decodeRecord<ActivationResponse>(answer);
    if (!record) throw APIError::client("DECODE_ERROR", "Failed to decode response");
    co_return std::move(*record);
}

} // namespace api
