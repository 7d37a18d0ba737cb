// The main configuration: the single-flight request of "main", the hand-over of its blocks to
// their owners, the cache, and the link values kept from it.

#include "api/client/iosfixesflags.h"
#include "api/client/mainconfigreceivers.h"
#include "api/client/networkservice.h"
#include "api/client/securitymanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

#include <chrono>

namespace api {

namespace {

// With the step limit below, a waiting caller sleeps for about 10 s at most: 100 steps of 100 ms.
constexpr auto kMainWaitStep = std::chrono::milliseconds(100);
constexpr int kMainWaitMaxSteps = 100;

} // namespace

// Ends a failed request and always throws. Callers rely on that: they dereference the value they
// have just tested right after the call. The flag is lowered before the rethrow, or later callers
// would poll for a request that has already ended. The pointer must not be null.
void NetworkService::mainFailure(std::exception_ptr failure)
{
    setLoading(false);
    m_isFetchingMainConfig = false;
    if (m_c.receivers->health) m_c.receivers->health->finishSubVerify(false);
    std::rethrow_exception(failure);
}

QCoro::Task<APIResponse> NetworkService::fetchMainConfig(bool allowUntrustedDeviceID, platform::CancellationToken token)
{
    if (m_isFetchingMainConfig) {
        // Another request is under way: poll until it ends, for at most 100 steps.
        int sleeps = 0;
        do {
            const bool elapsed = co_await platform::sleepFor(kMainWaitStep, token, *m_c.scheduler);
            if (!elapsed) {
                // This caller only waits, so it reports the failure itself: mainFailure() would
                // also lower the flag that belongs to the running request.
                if (m_c.receivers->health) m_c.receivers->health->finishSubVerify(false);
                throw platform::http::Error::cancellation();
            }
            ++sleeps;
        } while (m_isFetchingMainConfig && sleeps < kMainWaitMaxSteps);

        // A live response is shared with the waiting caller, even one published before the awaited
        // request began. Without one, the code falls through and this caller sends a request of
        // its own.
        if (m_hasLiveMainResponse && m_currentResponse) {
            if (m_c.receivers->health)
                m_c.receivers->health->applyMainConfig(m_currentResponse->main,
                                                       m_currentResponse->main.isActive.value_or(false));
            // A copy: co_return moves from a named lvalue, and the published value must stay.
            co_return APIResponse(*m_currentResponse);
        }
    }

    // Nothing suspends between the last look at the flag and this line, so no other coroutine on
    // the same thread can slip in between. From here each exit must lower both flags, through
    // mainFailure() or handleMainResponse().
    m_isFetchingMainConfig = true;
    setLoading(true);

    // The key storage may wait on a password prompt; the request waits for it, the caller does not.
    const SecurityManager::VendorId device = co_await m_c.security->vendorIDInBackground();
    const QString vendor = encryptedVendorID(device.id);
    // An untrusted identifier stops the request before anything is sent, unless the caller has
    // explicitly allowed it.
    if (!device.trusted && !allowUntrustedDeviceID)
        mainFailure(std::make_exception_ptr(
            APIError::client("KEYCHAIN_LOCKED", "Device ID unavailable while keychain is locked")));

    const std::optional<QUrl> url = co_await makeURL(QStringLiteral("main"));
    if (!url) mainFailure(std::make_exception_ptr(APIError::client("NO_URL", "Failed to construct URL")));

    const QJsonObject body{{QStringLiteral("vendor_id"), vendor}, {QStringLiteral("version_info"), appVersion()}};
    const std::optional<platform::http::Request> request = makeSignedRequest(*url, body, 10);
    if (!request)
        mainFailure(std::make_exception_ptr(APIError::client("NO_HMAC", "Failed to generate HMAC signature")));

    QByteArray bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await send(*request, budgetFor(QStringLiteral("main")), 3, 2.0, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers cancellation as well as transport errors, so the flags are lowered for both.
    if (failure) mainFailure(failure);
    co_return handleMainResponse(bytes);
}

// Publishes a decoded configuration and stores what must survive a restart. It never suspends, so
// coroutines polling on the same thread see either none of its changes or all of them.
APIResponse NetworkService::handleMainResponse(const QByteArray &bytes)
{
    std::optional<APIResponse> decoded = APIResponse::fromJsonData(bytes);
    if (!decoded) mainFailure(std::make_exception_ptr(APIError::client("DECODE_ERROR", "Failed to decode response")));
    const APIResponse response = std::move(*decoded);
    const MainConfig &main = response.main;
    MainConfigReceivers &receivers = *m_c.receivers;

    // Stays false without a netProfile receiver, in which case neither the push nor the reconnect
    // below takes place.
    bool changed = false;
    if (receivers.netProfile) changed = receivers.netProfile->storeBackendNetProfile(response.netProfile);
    if (changed) log(SupportLog::Event::ServerChange, QStringLiteral("net_profile changed"));

    setCurrentResponse(response, m_c.clock->now());
    if (receivers.serviceCatalog) receivers.serviceCatalog->applyDefaultOnServices(response.routing);
    if (receivers.health) receivers.health->applyMainConfig(main, main.isActive.value_or(false));
    // From now on waiting callers in fetchMainConfig() may take m_currentResponse as their answer.
    m_hasLiveMainResponse = true;

    platform::KeyValueStore &defaults = *m_c.defaults;
    cacheResponse(response);
    defaults.setDouble(QLatin1String(kCachedResponseAtKey), m_c.clock->nowSecsF());

    if (main.linkSupport) saveSupportURL(*main.linkSupport);
    // An empty Telegram link or main domain is ignored and the earlier stored value stays in use.
    if (main.linkTelegram && !main.linkTelegram->isEmpty())
        defaults.setString(QLatin1String(kTelegramURLKey), *main.linkTelegram);
    if (main.mainDomain && !main.mainDomain->isEmpty())
        defaults.setString(QLatin1String(kMainDomainKey), *main.mainDomain);
    // Stored even when empty, since isShareAvailable() reads a stored empty string as "not
    // offered".
    if (main.linkShare) defaults.setString(QLatin1String(kShareURLKey), *main.linkShare);
    if (main.showCompany) defaults.setBool(QLatin1String(kShowCompanyKey), *main.showCompany);
    if (main.moveButton) defaults.setBool(QLatin1String(kMoveButtonKey), *main.moveButton);

    IOSFixesFlags::cache(main.iosFixes, main.iosFixedEnable.value_or(false), receivers.tunnelExtras);

    if (changed) {
        TunnelExtrasPusher *extras = receivers.tunnelExtras;
        ActiveTunnelReconnector *tunnel = receivers.tunnel;
        // Runs on its own so the caller gets the response without waiting. The push finishes
        // before the reconnect starts. The pointers are copied in, so both objects must outlive
        // the task.
        platform::startTask(this, [extras, tunnel]() -> QCoro::Task<> {
            if (extras) co_await extras->pushNow();
            if (tunnel) co_await tunnel->reconnectIfActive();
        });
    }

    setLoading(false);
    m_isFetchingMainConfig = false;
    return response;
}

QString NetworkService::mainDomain() const
{
    // The configuration's apply stored it as it came (handleMainResponse).
    if (m_currentResponse && m_currentResponse->main.mainDomain && !m_currentResponse->main.mainDomain->isEmpty())
        return *m_currentResponse->main.mainDomain;
    // Used until a configuration with a domain has arrived; m_defaultDomain serves when nothing
    // was ever stored.
    const auto stored = m_c.defaults->stringValue(QLatin1String(kMainDomainKey));
    if (stored && !stored->isEmpty()) return *stored;
    return m_defaultDomain;
}

std::optional<QString> NetworkService::cardButtonType() const
{
    if (m_currentResponse && m_currentResponse->main.buttonType) return m_currentResponse->main.buttonType;
    return m_c.defaults->stringValue(QLatin1String(kCardButtonTypeKey));
}

bool NetworkService::showsMoveButton() const
{
    if (m_currentResponse && m_currentResponse->main.moveButton) return *m_currentResponse->main.moveButton;
    return m_c.defaults->boolValue(QLatin1String(kMoveButtonKey)).value_or(false);
}

bool NetworkService::isActive() const
{
    // Has no stored fallback, unlike the getters above: without a current response the answer is
    // false.
    return m_currentResponse && m_currentResponse->main.isActive.value_or(false);
}

} // namespace api
