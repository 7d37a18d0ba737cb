/*
 * Loads the main configuration and turns each outcome into card texts, switch settings and error
 * flags. The first launch, retries, network returns and throttled reloads all go through
 * loadMainAPI, which ends in applySuccess or applyLoadError. A success also rewrites the stored
 * card, which the constructor reads at the next start, and runs the hooks around the key check.
 * Payment polls take the same path but leave the loading flags alone and fail silently.
 */
#include "home/mainconfigloader.h"

#include "api/models/apierror.h"
#include "api/models/faqitem.h"
#include "home/homeservices.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"

#include <QPointer>

namespace home {

namespace {

// Main card texts are cached for the next start; they count as fresh for a day.
constexpr double kCardFreshSecs = 86400;

// A copy without a card text is of no use. A copy written ahead of the clock (the clock was set
// back) counts as fresh.
bool hasFreshCardSnapshot(const platform::KeyValueStore &defaults, double now)
{
    // A missing timestamp reads as 0 and is never fresh. With a copy saved at 1000000, the times
    // up to and including 1086400 are fresh; at 999000 the difference is -1000, which passes too.
    const double ts = defaults.doubleValue(QStringLiteral("card_texts_ts")).value_or(0);
    return ts > 0 && now - ts <= kCardFreshSecs &&
           !defaults.stringValue(QStringLiteral("card_sub_text")).value_or(QString()).isEmpty();
}

} // namespace

MainConfigLoader::MainConfigLoader(const HomeServices &services, Hooks hooks, QObject *parent)
    : QObject(parent), m_services(services), m_hooks(std::move(hooks))
{
    // An answer the service already holds fills the state without a request. It does not count as
    // the first launch, so firstLaunch still loads.
    const auto cached = m_services.api().currentResponse();
    m_response = cached;
    m_apiLoadedSuccessfully = cached.has_value();
    m_switchState = cached ? cached->main.switchState.value_or(QString()) : QString();
    m_accepted = cached ? cached->main.isActive.value_or(false) : false;
    // Both the callback and its result may be absent; an unknown network state counts as online.
    if (const auto &satisfied = m_services.env().lastNetworkSatisfied) m_netOnline = satisfied().value_or(true);
    applyCardSnapshot();
}

void MainConfigLoader::setNetOnline(bool online)
{
    m_netOnline = online;
    emit changed();
}

QCoro::Task<> MainConfigLoader::retry()
{
    // Stays set until the load ends: applyLoadError spends it on a toast, applySuccess just clears
    // it.
    m_manualRetryPending = true;
    co_await loadMainAPI(QStringLiteral("Retry Button"));
}

QCoro::Task<> MainConfigLoader::networkRestored()
{
    // Set before the load, because a failure is classed as offline whenever m_netOnline is false.
    setNetOnline(true);
    if (!m_isLoadingAPI && (!m_apiLoadedSuccessfully || m_hasAPIError))
        co_await loadMainAPI(QStringLiteral("network_restored"));
    else
        co_await callLoadApiIfNeeded();
}

void MainConfigLoader::applyCardSnapshot()
{
    auto &d = m_services.defaults();
    if (!hasFreshCardSnapshot(d, m_services.clock().nowSecsF())) {
        // Without a usable copy the texts stay empty and the card shows as loading until a load
        // ends.
        m_isCardLoading = true;
        return;
    }
    m_mainTitle = d.stringValue(QStringLiteral("card_main_title")).value_or(QString());
    m_subscriptionText = d.stringValue(QStringLiteral("card_sub_text")).value_or(QString());
    m_buttonText = d.stringValue(QStringLiteral("card_btn_text")).value_or(QString());
    // The button's type, link and hidden flag belong to a button with a label.
    const bool button = !m_buttonText.isEmpty();
    m_buttonType = button ? d.stringValue(QStringLiteral("card_btn_type")).value_or(QString()) : QString();
    m_buttonLink = button ? d.stringValue(QStringLiteral("card_btn_link")).value_or(QString()) : QString();
    m_customButtonHidden = button && d.boolValue(QStringLiteral("card_btn_hidden")).value_or(false);
    m_isCardLoading = false;
}

void MainConfigLoader::saveMainCard()
{
    // Needs m_response to be set, and the subscription text and button fields to be already taken
    // from the same answer. For an active subscription the text is stored empty, so
    // hasFreshCardSnapshot rejects that copy at the next start.
    const auto &main = m_response->main;
    m_services.defaults().setValues(
        {{QStringLiteral("card_main_title"), main.mainTitle.value_or(QString())},
         {QStringLiteral("card_sub_text"), main.isActive.value_or(false) ? QString() : m_subscriptionText},
         {QStringLiteral("card_btn_text"), m_buttonText},
         {QStringLiteral("card_btn_type"), m_buttonType},
         {QStringLiteral("card_btn_link"), m_buttonLink},
         {QStringLiteral("card_btn_hidden"), m_customButtonHidden},
         {QStringLiteral("card_texts_ts"), m_services.clock().nowSecsF()}});
}

QCoro::Task<> MainConfigLoader::firstLaunch()
{
    // Two flags, since the load is awaited: m_firstLaunchStarted stops a second call while the
    // first is running, and m_hasLoadedOnce reports that it has ended, successfully or not.
    if (m_hasLoadedOnce || m_firstLaunchStarted) co_return;
    m_firstLaunchStarted = true;
    QPointer<MainConfigLoader> self(this);
    if (!m_response && m_hooks.showCachedAlert) m_hooks.showCachedAlert();
    co_await loadMainAPI(QStringLiteral(".task (первый запуск)"));
    if (!self) co_return;
    m_hasLoadedOnce = true;
    emit changed();
}

bool MainConfigLoader::isOfflineError(const std::exception_ptr &error)
{
    // An exception_ptr reveals its type only when rethrown, so the pointer must hold an exception.
    // Only the listed codes mean that the device has no connection; other URL errors, such as a
    // timeout, give false.
    try {
        std::rethrow_exception(error);
    } catch (const platform::http::Error &e) {
        namespace U = platform::http::UrlError;
        return e.isUrlError() &&
               (e.code == U::NotConnectedToInternet || e.code == U::NetworkConnectionLost ||
                e.code == U::DataNotAllowed || e.code == U::InternationalRoamingOff || e.code == U::CallIsActive);
    } catch (...) {
        return false;
    }
}

QCoro::Task<> MainConfigLoader::loadMainAPI(QString reason)
{
    const bool paymentPoll = reason == QLatin1String(kPaymentPoll);
    if (!paymentPoll) {
        // The screen counts as loading only while there is no answer to show; a reload over an
        // existing one keeps it in place.
        m_isLoadingAPI = !m_apiLoadedSuccessfully && !m_services.api().currentResponse();
        // m_cardHasContent is set by a successful load only, so texts taken from the stored copy
        // are recognised by the copy's freshness instead.
        m_isCardLoading =
            !m_cardHasContent && !hasFreshCardSnapshot(m_services.defaults(), m_services.clock().nowSecsF());
    }
    // With a configured tunnel an old error disappears as soon as the reload starts; without one
    // it stays until a load succeeds.
    if (m_hasAPIError && m_services.tunnel().isConfigured()) m_hasAPIError = false;
    emit changed();

    QPointer<MainConfigLoader> self(this);
    // The outcome is kept in locals because C++ does not allow co_await inside a catch handler,
    // and the lifetime check must come before members are used.
    std::optional<api::APIResponse> response;
    std::exception_ptr failure;
    bool isApiError = false;
    bool keyStorage = false;
    try {
        response = co_await m_services.api().fetchMainConfig();
    } catch (const api::APIError &e) {
        failure = std::current_exception();
        isApiError = true;
        // The device identifier lives in the key storage: without it no request is made.
        keyStorage = e.code == QLatin1String("KEYCHAIN_LOCKED");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;

    if (!response) {
        const bool offline = !m_netOnline || (!isApiError && isOfflineError(failure));
        // A failed poll leaves texts, flags and the earlier load's error as they were.
        if (paymentPoll) co_return;
        // Must precede applyLoadError, which reads this member. Offline takes precedence: a
        // KEYCHAIN_LOCKED error while m_netOnline is false is reported as a missing connection.
        m_lastMainErrorKeyStorage = keyStorage && !offline;
        applyLoadError(offline);
        m_isLoadingAPI = false;
        m_isCardLoading = false;
        emit changed();
        co_return;
    }

    applySuccess(*response);
    // The loading flags stay up during the key check, and the loaded hook runs only after it. The
    // answer lives in this coroutine's frame, so a newer load that replaces m_response meanwhile
    // does not affect it.
    if (m_hooks.checkKey) co_await m_hooks.checkKey(*response);
    if (!self) co_return;
    if (m_hooks.loaded) m_hooks.loaded(*response);
    if (!paymentPoll) {
        m_isLoadingAPI = false;
        m_isCardLoading = false;
    }
    emit changed();
}

void MainConfigLoader::applySuccess(const api::APIResponse &response)
{
    m_response = response;
    // Only a success sets this date, so failed loads do not start the throttle in
    // callLoadApiIfNeeded.
    m_lastAPICallDate = m_services.clock().now();
    if (m_hooks.received) m_hooks.received(response);
    m_hasAPIError = false;
    m_lastMainErrorOffline = false;
    m_lastMainErrorKeyStorage = false;
    m_manualRetryPending = false;
    m_apiLoadedSuccessfully = true;

    const auto &main = response.main;
    // The first non-empty of main text and activation text is used, then the fixed phrase, so the
    // card always has a text after a success.
    m_subscriptionText = main.mainText && !main.mainText->isEmpty()       ? *main.mainText
                         : main.activation && !main.activation->isEmpty() ? *main.activation
                                                                          : QStringLiteral("Данные загружены");
    m_mainTitle = main.mainTitle.value_or(QString());
    parseSwitchConfig(response);
    // Comes after parseSwitchConfig, which fills the button fields stored here; the other order
    // would save the previous answer's button.
    saveMainCard();
    m_cardHasContent = !m_subscriptionText.isEmpty();

    api::storeFAQItems(m_services.defaults(), response.faq);
    emit changed();
}

void MainConfigLoader::parseSwitchConfig(const api::APIResponse &response)
{
    const auto &main = response.main;
    // Fields missing from the answer are treated in two ways: the accepted flag and m_btnLink keep
    // their last value, while the switch state and the card's button fields are emptied.
    if (main.isActive) m_accepted = *main.isActive;
    m_switchState = main.switchState.value_or(QString());
    if (main.buttonLink) m_btnLink = *main.buttonLink;
    m_buttonType = main.buttonType.value_or(QString());
    m_buttonText = main.buttonText.value_or(QString());
    m_buttonLink = main.buttonLink.value_or(QString());
    // An active subscription hides the button whatever the answer's own hidden flag says.
    m_customButtonHidden = main.isActive.value_or(false) || main.customButtonHidden.value_or(false);

    if (m_hooks.applyAlert) m_hooks.applyAlert(response, m_accepted);
}

namespace {

QString keyStorageUnavailableText()
{
    return QStringLiteral("Хранилище ключей недоступно: оно не запущено или заблокировано, а без него не получить "
                          "данные. Установите и запустите GNOME Keyring или KWallet, разблокируйте его и нажмите "
                          "«Повторить».");
}

} // namespace

void MainConfigLoader::applyLoadError(bool offline)
{
    // m_response is kept, but the cleared flag makes networkRestored load at once instead of
    // applying the throttle.
    m_apiLoadedSuccessfully = false;
    m_lastMainErrorOffline = offline;
    const bool keyStorage = m_lastMainErrorKeyStorage;
    // The clock is considered only when neither the network nor the key storage explains the
    // failure. Texts and toast below test the causes in the same order.
    const bool clockWrong = offline || keyStorage ? false : m_services.api().deviceClockWrong();
    // A user with a configured tunnel keeps the card already loaded or restored, and the failure
    // shows only in the flags and, after a manual retry, the toast. Otherwise the title and text
    // give way to the error; the button fields are not touched.
    const bool keepCard =
        m_services.tunnel().isConfigured() &&
        (m_cardHasContent || hasFreshCardSnapshot(m_services.defaults(), m_services.clock().nowSecsF()));
    if (!keepCard) {
        m_mainTitle = QStringLiteral("Не удалось загрузить данные");
        if (offline)
            m_subscriptionText =
                QStringLiteral("Нет доступа к интернету. Проверьте Wi‑Fi или кабель и нажмите «Повторить».");
        else if (keyStorage)
            m_subscriptionText = keyStorageUnavailableText();
        else if (clockWrong)
            m_subscriptionText = QStringLiteral(
                "На компьютере неверные дата и время, поэтому сервер не принимает запросы. Включите в настройках «Дата "
                "и "
                "время» переключатель «Устанавливать дату и время автоматически» и нажмите «Повторить».");
        else
            m_subscriptionText = QStringLiteral("Сервер не отвечает. Попробуйте другую сеть или повторите чуть позже. "
                                                "Если не помогает, напишите в поддержку.");
    }
    if (m_manualRetryPending) {
        // Cleared with the first failure, so a later automatic load does not show a toast.
        m_manualRetryPending = false;
        m_services.toast(offline      ? QStringLiteral("Интернета всё ещё нет")
                         : keyStorage ? QStringLiteral("Хранилище ключей всё ещё недоступно")
                         : clockWrong ? QStringLiteral("Дата и время всё ещё неверные")
                                      : QStringLiteral("Сервер не ответил — попробуйте ещё раз"),
                         ui::OverlayToastStyle::Info);
    }
    m_hasAPIError = true;
    emit changed();
}

QCoro::Task<> MainConfigLoader::callLoadApiIfNeeded()
{
    const QDateTime now = m_services.clock().now();
    const QDateTime threshold = now.addSecs(-30);
    // At 12:00:40 the threshold is 12:00:10: a load at 12:00:05 is repeated, one at 12:00:10 or
    // later is not. A date in the future means the clock was set back; without the last test it
    // would hold reloads off until the clock caught up.
    if (!m_lastAPICallDate || *m_lastAPICallDate < threshold || *m_lastAPICallDate > now)
        co_await loadMainAPI(QStringLiteral("callLoadApiIfNeeded (свайп табов)"));
}

} // namespace home
