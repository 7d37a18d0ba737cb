#pragma once

#include "api/models/apierror.h"
#include "api/models/apiresponse.h"
#include "api/models/endpointresponses.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "platform/http/requestlimits.h"
#include "platform/http/transport.h"
#include "platform/keychain/privatekeys.h"
#include "platform/tasks/cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Clock;
class KeyValueStore;
class Scheduler;
} // namespace platform

namespace api {

class DeviceClockCheck;
class DomainResolver;
class ObfuscatedValueStore;
class SecurityManager;
struct MainConfigReceivers;

// What the service talks to. Members left empty take the process-wide instances.
struct NetworkServiceCollaborators {
    SecurityManager *security = nullptr;
    DomainResolver *resolver = nullptr;
    DeviceClockCheck *clockCheck = nullptr;
    ObfuscatedValueStore *values = nullptr;
    // The API session, shared by every standard request; made on the first transfer when empty.
    platform::http::Transport *transport = nullptr;
    // Makes the support chat's own session, a new one for every message.
    std::function<std::unique_ptr<platform::http::Transport>()> supportTransport;
    platform::KeyValueStore *defaults = nullptr;
    // Holds the WireGuard private key of the cached main answer; the shared keychain when empty.
    platform::Keychain *keychain = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    MainConfigReceivers *receivers = nullptr;
    // The diagnostic log; SupportLog::log when empty.
    std::function<void(SupportLog::Event, const QString &)> log;
    // Where the API-failure events go ("endpoint", "code", "reason"); the shared hub when empty.
    AnalyticsManager *analytics = nullptr;
    // The application's short version text, sent as "version_info"; the bundle's when empty.
    std::function<QString()> appVersion;
};

// The one client of the service's HTTPS API, bound to the main thread.
//
// Every API call goes through the same pipeline: the endpoint URL on the domain the resolver
// trusts, a JSON body with the encrypted device identifier and the app version, five signature
// headers, a fixed number of retries with a fixed delay for HTTP 503 and transport failures.
// Failures are thrown: `APIError` for the client's own failures and HTTP statuses, the transport's
// `platform::http::Error` unchanged for failures without an HTTP answer, and
// `platform::http::Error::cancellation()` when the caller's token ends a wait.
//
// The main configuration ("main") is fetched single-flight, published as `currentResponse`,
// cached in the standard defaults and handed to its owners (see mainconfigreceivers.h).
class NetworkService : public QObject, public AnalyticsConfigSource {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasCurrentResponse READ hasCurrentResponse NOTIFY currentResponseChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY currentResponseChanged)

public:
    using Collaborators = NetworkServiceCollaborators;

    explicit NetworkService(Collaborators collaborators = {}, QObject *parent = nullptr);
    ~NetworkService() override;

    static NetworkService &shared();
    // Installs the shared instance (not owned). Tests and the application shell use it. The shared
    // instance made on first use is also the analytics hub's source of the configuration state, and
    // gives the diagnostic log's export header the device identifier.
    static void setShared(NetworkService *service);

    static constexpr auto kUserAgent = "Velmora-macOS/1.0";
    static constexpr auto kCachedResponseKey = "cachedAPIResponse";
    static constexpr auto kCachedResponseAtKey = "cachedAPIResponseAt";
    static constexpr auto kCardButtonTypeKey = "card_btn_type";

    // --- Published state --------------------------------------------------------------------
    const std::optional<APIResponse> &currentResponse() const { return m_currentResponse; }
    // When the current response was received from the service (for the cached one, when it was
    // cached); none without a response.
    std::optional<QDateTime> currentResponseReceivedAt() const { return m_currentResponseReceivedAt; }
    bool hasCurrentResponse() const override { return m_currentResponse.has_value(); }
    bool isLoading() const { return m_isLoading; }
    // A main-configuration request is in flight.
    bool isFetchingMainConfig() const { return m_isFetchingMainConfig; }
    // The current response came from the service during this run, not from the cache.
    bool hasLiveMainResponse() const { return m_hasLiveMainResponse; }
    // The API's path below the domain and the domain used when nothing better is known.
    const QString &apiPath() const { return m_apiPath; }
    const QString &defaultDomain() const { return m_defaultDomain; }

    // Tests only: pretend another main-configuration request is in flight, or use another
    // support key.
    void setFetchingMainConfigForTesting(bool fetching) { m_isFetchingMainConfig = fetching; }
    void setSupportKeyForTesting(const QString &base64Key) { m_supportBase64Key = base64Key; }

    // --- Signed request pipeline ------------------------------------------------------------
    QCoro::Task<std::optional<QUrl>> makeURL(QString endpoint);
    static QString httpsURLString(const QString &text);
    std::optional<platform::http::Request> makeSignedRequest(const QUrl &url, const QJsonObject &body,
                                                             double timeoutSeconds);
    // The limits of an endpoint's requests (requestlimits.h), counted from now.
    platform::http::RequestBudget budgetFor(const QString &endpoint) const;
    // Body bytes of the HTTP 200 answer; tries at most maxRetries + 1 times, each attempt and each
    // pause within what is left of `budget`.
    QCoro::Task<QByteArray> send(platform::http::Request request, platform::http::RequestBudget budget, int maxRetries,
                                 double retryDelay, platform::CancellationToken token = {});
    // The cached main configuration, its key opened; `holdsClearKey` tells whether the cache still
    // holds the key in the clear (written before keys moved to the keychain).
    std::optional<APIResponse> loadCachedResponse(bool *holdsClearKey = nullptr) const;
    // Stores the answer as the cached main configuration, its private key kept in the keychain (or,
    // when the keychain cannot take it, left out).
    void cacheResponse(const APIResponse &response);
    void saveSupportURL(const QString &url);
    std::optional<QString> cachedSupportURL() const;
    // The getters below read: what the configuration brings is stored as it arrives.
    std::optional<QString> supportURL() const;

    // Trimmed, empty counts as absent, at most `limit` user-visible characters.
    static std::optional<QString> cleanServerText(const std::optional<QString> &text, int limit);

    // --- Main configuration -----------------------------------------------------------------
    QCoro::Task<APIResponse> fetchMainConfig(bool allowUntrustedDeviceID = false,
                                             platform::CancellationToken token = {});
    QString mainDomain() const;
    std::optional<QString> cardButtonType() const;
    bool showsMoveButton() const;
    bool isActive() const override;

    // --- Key and server change --------------------------------------------------------------
    QCoro::Task<VPNKeyResponse> getKey(platform::CancellationToken token = {});
    QCoro::Task<VPNKeyResponse> changeServer(platform::CancellationToken token = {});

    // --- Secondary endpoints ----------------------------------------------------------------
    QCoro::Task<std::optional<ServiceListsResponse>> fetchServiceLists(platform::CancellationToken token = {});
    QCoro::Task<StoreOpenResponse> openStore(platform::CancellationToken token = {});
    QCoro::Task<CancelServiceResponse> cancelSubscription(platform::CancellationToken token = {});
    QCoro::Task<MoveCodeResponse> requestMoveCode(QString userAccount, platform::CancellationToken token = {});
    QCoro::Task<TransferResponse> moveSubscription(QString userAccount, QString code,
                                                   platform::CancellationToken token = {});
    bool isShareAvailable() const;
    QString shareURL() const;
    bool showsCompany() const;

    // --- Version, activation, push token, GeoIP ---------------------------------------------
    QCoro::Task<AppVersionResponse> checkAppVersion(platform::CancellationToken token = {});
    QCoro::Task<ActivationResponse> requestActivation(QString urlString, QString subscribeType, QString subscribeName,
                                                      platform::CancellationToken token = {});
    QCoro::Task<PushTokenResponse> sendPushToken(QString token, platform::CancellationToken cancel = {});
    QCoro::Task<std::optional<QString>> fetchGeoIP(platform::CancellationToken token = {});
    // The CIDR list of a GeoIP answer: plain text, or JSON holding it (see extractCIDRList).
    static std::optional<QString> readGeoIPAnswer(const QByteArray &bytes);
    static std::optional<QString> extractCIDRList(const QJsonValue &value);

    // --- Support chat -----------------------------------------------------------------------
    QCoro::Task<SupportChatResponse> sendSupportMessage(QString message, platform::CancellationToken token = {});
    std::optional<QString> encryptVendorIDForSupport() const;
    QString supportSignature() const;

signals:
    void currentResponseChanged();
    void isLoadingChanged();

private:
    // The standard endpoint call: URL, body with the common fields plus `extra`, signature,
    // transport with retries. Returns the answer bytes.
    QCoro::Task<QByteArray> standardCall(QString endpoint, QJsonObject extra, double timeoutSeconds, int maxRetries,
                                         double retryDelay, platform::CancellationToken token,
                                         std::optional<platform::http::RequestBudget> budget = std::nullopt);
    template <class T>
    QCoro::Task<T> standardEndpoint(QString endpoint, QJsonObject extra, double timeoutSeconds, int maxRetries,
                                    double retryDelay, platform::CancellationToken token);
    template <class T> static std::optional<T> decodeRecord(const QByteArray &bytes);
    // Up to three standard calls of `endpoint` after growing pauses, until `read` accepts an answer,
    // all within the endpoint's limits.
    template <class T>
    QCoro::Task<std::optional<T>> firstReadableAnswer(QString endpoint,
                                                      std::function<std::optional<T>(const QByteArray &)> read,
                                                      platform::CancellationToken token);

    QJsonObject commonBody();
    platform::http::Transport &pinnedSession();
    QString encryptedVendorID(const QString &identifier) const;
    QString appVersion() const;
    QString storeText(int id) const;
    void setLoading(bool loading);
    void setCurrentResponse(std::optional<APIResponse> response, std::optional<QDateTime> receivedAt);
    QCoro::Task<> waitSeconds(double seconds, platform::CancellationToken token, bool *cancelled);
    void reportFailure(const QString &endpoint, const QString &code, const QString &reason);
    void log(SupportLog::Event event, const QString &message);
    APIResponse handleMainResponse(const QByteArray &bytes);
    [[noreturn]] void mainFailure(std::exception_ptr error);

    // Stored-value keys of what the main configuration leaves for later launches.
    static constexpr auto kSupportURLKey = "cachedSupportURL";
    static constexpr auto kTelegramURLKey = "cachedTelegramURL";
    static constexpr auto kMainDomainKey = "cachedMainDomain";
    static constexpr auto kShareURLKey = "cachedShareURL";
    static constexpr auto kShowCompanyKey = "cachedShowCompany";
    static constexpr auto kMoveButtonKey = "cachedMoveButton";

    Collaborators m_c;
    std::unique_ptr<platform::http::Transport> m_pinnedSession;
    std::optional<APIResponse> m_currentResponse;
    std::optional<QDateTime> m_currentResponseReceivedAt;
    bool m_isLoading = false;
    // Read once from the obfuscated values by the constructor.
    QString m_apiPath;
    QString m_defaultDomain;
    QString m_supportBase64Key;
    QString m_supportHMACSecret;
    QString m_supportHMACMessage;
    // Single flight of the main configuration.
    bool m_isFetchingMainConfig = false;
    bool m_hasLiveMainResponse = false;
    mutable platform::PrivateKeyVault m_keys{m_c.keychain};
};

} // namespace api
