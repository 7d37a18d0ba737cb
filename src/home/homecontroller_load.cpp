/*
 * Loads the main configuration and turns it into what the home screen shows: card texts, button,
 * alert, payment result and migration prompts. loadMainAPI is the centre, used by the first
 * launch, the retry button, the payment poll and the request for a migration code. A success
 * stores the answer, parses it and saves the card before the VPN key is checked; a failure keeps
 * the old card or replaces it with an explanation. Cached card texts and a cached alert cover the
 * time before the first answer. State survives a restart through the key-value store.
 */
#include "api/models/faqitem.h"
#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homecontroller.h"
#include "home/paysnapshot.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"

#include <limits>

// Loading the main configuration and spreading it over the home screen.
namespace home {

using namespace std::chrono_literals;

namespace {

// Main card texts are cached for the next start; they count as fresh for a day.
constexpr double kCardFreshSecs = 86400;

// A copy without a card text is of no use. A copy written ahead of the clock (the clock was set
// back) counts as fresh.
bool hasFreshCardSnapshot(const platform::KeyValueStore &defaults, double now)
{
    // A missing timestamp reads as 0 and is never fresh. An age of exactly 86400 seconds still
    // passes, 86401 does not.
    const double ts = defaults.doubleValue(QStringLiteral("card_texts_ts")).value_or(0);
    return ts > 0 && now - ts <= kCardFreshSecs &&
           !defaults.stringValue(QStringLiteral("card_sub_text")).value_or(QString()).isEmpty();
}

} // namespace

// Fills the card from the last saved texts, so that it can be shown before the network answers.
// Without a fresh copy only the loading state is set and the texts stay untouched.
void HomeController::applyCardSnapshot()
{
    auto &d = defaults();
    if (!hasFreshCardSnapshot(d, clock().nowSecsF())) {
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

// Needs m_apiResponse to be set and parseSwitchConfig to have run, since the button values are
// taken from the members it fills.
void HomeController::saveMainCard()
{
    const auto &main = m_apiResponse->main;
    // For an active subscription the card text is stored empty. hasFreshCardSnapshot rejects such
    // a copy, so the next start shows loading instead of an old text. The timestamp is written
    // together with the texts it dates.
    defaults().setValues(
        {{QStringLiteral("card_main_title"), main.mainTitle.value_or(QString())},
         {QStringLiteral("card_sub_text"), main.isActive.value_or(false) ? QString() : m_subscriptionText},
         {QStringLiteral("card_btn_text"), m_buttonText},
         {QStringLiteral("card_btn_type"), m_buttonType},
         {QStringLiteral("card_btn_link"), m_buttonLink},
         {QStringLiteral("card_btn_hidden"), m_customButtonHidden},
         {QStringLiteral("card_texts_ts"), clock().nowSecsF()}});
}

// Runs once. m_firstLaunchStarted blocks a second call while the first is still waiting;
// m_hasLoadedOnce follows when the load has ended, successfully or not.
QCoro::Task<> HomeController::firstLaunch()
{
    if (m_hasLoadedOnce || m_firstLaunchStarted) co_return;
    m_firstLaunchStarted = true;
    QPointer<HomeController> self(this);
    // Comes before the request, so a cached alert can be on screen while the answer is awaited.
    loadCachedResponse();
    co_await loadMainAPI(QStringLiteral(".task (первый запуск)"));
    if (!self) co_return;
    m_hasLoadedOnce = true;
    changed();
}

// Shows the alert of the last stored answer until a new one arrives. It takes only the alert and
// leaves m_apiResponse empty, so the rest of the screen does not mistake the old answer for a
// current one.
void HomeController::loadCachedResponse()
{
    if (m_apiResponse || m_alertInfo) return;
    const auto response = api().currentResponse();
    if (!response || response->main.isActive.value_or(false)) return;
    const auto type = response->info.type;
    if (type != QStringLiteral("alert") && type != QStringLiteral("success")) return;
    const double cachedAt = defaults().doubleValue(QStringLiteral("cachedAPIResponseAt")).value_or(0);
    if (cachedAt <= 0) return;
    const double now = clock().nowSecsF();
    // Stricter than the card copy: a stored time ahead of the clock is refused here, as is one
    // more than a day old.
    if (cachedAt > now || now - cachedAt > 86400) return;
    m_alertInfo = response->info;
    refreshAlertVisibility();
    if (m_showAlert) {
        const auto id = m_alertInfo->id;
        // Marks the alert as already presented, so that parseSwitchConfig updates it in place when
        // the same id arrives, instead of scheduling its appearance again. Alerts without an id
        // share the name "legacy".
        alerts().presentedAlertIds.insert(id && !id->isEmpty() ? *id : QStringLiteral("legacy"));
        startAlertExpirationTimer();
    }
    changed();
}

void HomeController::retry()
{
    launch([this]() -> QCoro::Task<> {
        // Makes the next result answer the user: applyLoadError adds a toast while this is set,
        // and either outcome clears it.
        m_manualRetryPending = true;
        co_await loadMainAPI(QStringLiteral("Retry Button"));
    });
}

// The exception has to be thrown again to learn its type. The pointer must not be null;
// loadMainAPI fills it in both of its catch branches.
bool HomeController::isOfflineError(const std::exception_ptr &error)
{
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

// Loads the configuration and hands it on. The reason "payment-poll" makes the load quiet: it
// neither touches the loading flags nor shows an error. The reason is a copy, because the
// coroutine may outlive the caller's string.
QCoro::Task<> HomeController::loadMainAPI(QString reason)
{
    const bool paymentPoll = reason == QLatin1String("payment-poll");
    if (!paymentPoll) {
        // Loading is shown only where nothing can be shown instead: the API flag depends on an
        // earlier answer, the card flag on card content or a fresh saved copy.
        m_isLoadingAPI = !m_apiLoadedSuccessfully && !api().currentResponse();
        m_isCardLoading = !m_cardHasContent && !hasFreshCardSnapshot(defaults(), clock().nowSecsF());
    }
    if (m_hasAPIError && tunnel().isConfigured()) m_hasAPIError = false;
    changed();

    QPointer<HomeController> self(this);
    std::optional<api::APIResponse> response;
    std::exception_ptr failure;
    bool isApiError = false;
    try {
        response = co_await api().fetchMainConfig();
    } catch (const api::APIError &) {
        failure = std::current_exception();
        isApiError = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;

    if (!response) {
        // A known loss of the network counts as offline whatever was thrown. Otherwise only a
        // transport error can say so, since an API error is never examined for it.
        const bool offline = !m_netOnline || (!isApiError && isOfflineError(failure));
        // A failed poll leaves the screen as it was; the next attempt in
        // startPaymentPollingIfNeeded may still succeed.
        if (paymentPoll) co_return;
        applyLoadError(offline);
        m_isLoadingAPI = false;
        m_isCardLoading = false;
        changed();
        co_return;
    }

    // The order matters. applySuccess sets m_cceptBool and evaluates the payment, which the next
    // two steps rely on, and the key is checked before a finished payment may switch the VPN on.
    applySuccess(*response);
    co_await checkAndUpdateVPNKey(*response);
    if (!self) co_return;
    handlePaymentOutcome();

    // The migration promo, for an expired subscription that may be moved.
    const auto &main = response->main;
    const bool offerOn = main.homeOffer && main.homeOffer->enabled.value_or(false);
    // The promo is held back when the home offer is on and onboarding has ended, so the two do not
    // compete. It also needs a button of type "exp" and must not have been seen before.
    if (api().showsMoveButton() && !m_cceptBool &&
        !defaults().boolValue(QStringLiteral("hasSeenMigrationPromo")).value_or(false) &&
        m_buttonType == QLatin1String("exp") && !(offerOn && onboardingEnded())) {
        after(onboardingEnded() ? 2500ms : 800ms, [this] {
            // A promo closed meanwhile (after an earlier load's) stays closed.
            if (!defaults().boolValue(QStringLiteral("hasSeenMigrationPromo")).value_or(false))
                setShowMigrationPromo(true);
        });
    }
    maybeShowAppMigration(main.migration);
    if (!paymentPoll) {
        m_isLoadingAPI = false;
        m_isCardLoading = false;
    }
    changed();
}

// Takes over a successful answer: payment first, then the error flags, then the texts and the
// switch, and last the saved copies.
void HomeController::applySuccess(const api::APIResponse &response)
{
    m_apiResponse = response;
    // Stamped only for a success, so a failed load does not count as recent in
    // callLoadApiIfNeeded.
    m_lastAPICallDate = clock().now();
    const auto &panel = response.subPanel;
    // A purchase success is tracked only when the evaluation returns a plan. A missing panel is
    // passed on as missing, not as an empty state.
    if (const auto plan =
            pay::evaluatePayResult(defaults(), clock(), panel ? std::optional<QString>(panel->state) : std::nullopt,
                                   panel ? panel->validUntil : std::nullopt, [this](const QString &plan) {
                                       track({{QStringLiteral("source"), analytics().currentSubscriptionSource()},
                                              {QStringLiteral("plan"), plan}});
                                   }))
        analytics().trackPurchaseSuccess(*plan);
    m_hasAPIError = false;
    m_lastMainErrorOffline = false;
    m_manualRetryPending = false;
    m_apiLoadedSuccessfully = true;

    const auto &main = response.main;
    // An empty string counts as missing, so the choice runs from mainText to activation to a fixed
    // text, and the card is never left blank.
    m_subscriptionText = main.mainText && !main.mainText->isEmpty()       ? *main.mainText
                         : main.activation && !main.activation->isEmpty() ? *main.activation
                                                                          : QStringLiteral("Данные загружены");
    m_mainTitle = main.mainTitle.value_or(QString());
    // Must precede saveMainCard, which would otherwise store the button of the previous answer.
    parseSwitchConfig(response);
    saveMainCard();
    m_cardHasContent = !m_subscriptionText.isEmpty();

    api::storeFAQItems(defaults(), response.faq);
    changed();
}

// Spreads the answer over the switch, the button and the alert. A missing isActive or buttonLink
// leaves m_cceptBool and m_btnLink at their last value, while the button fields are reset to
// empty.
void HomeController::parseSwitchConfig(const api::APIResponse &response)
{
    const auto &main = response.main;
    if (main.isActive) m_cceptBool = *main.isActive;
    m_switchState = main.switchState.value_or(QString());
    if (main.buttonLink) m_btnLink = *main.buttonLink;
    m_buttonType = main.buttonType.value_or(QString());
    m_buttonText = main.buttonText.value_or(QString());
    m_buttonLink = main.buttonLink.value_or(QString());
    m_customButtonHidden = main.isActive.value_or(false) || main.customButtonHidden.value_or(false);

    if (m_cceptBool) {
        m_alertInfo.reset();
        return;
    }
    const api::InfoAlert &info = response.info;
    alerts().cleanup(info.id);
    m_alertInfo = info;
    if (info.type != QStringLiteral("alert") && info.type != QStringLiteral("success")) {
        m_showAlert = false;
        stopAlertTimer();
    }
    const QString trackingId = info.id && !info.id->isEmpty() ? *info.id : QStringLiteral("legacy");
    // An alert already presented is judged again at once and its timer restarted if it still
    // shows. A new one waits a second and then enters through onAlertAppear.
    if (alerts().presentedAlertIds.contains(trackingId)) {
        m_showAlert = isCardAlertType(info) && alerts().shouldShow(info);
        if (m_showAlert) startAlertExpirationTimer();
    } else {
        after(1000ms, [this, trackingId] { onAlertAppear(trackingId); });
    }
}

// Decides what a failed load does to the screen. The cause is picked in the order offline, wrong
// device clock, silent server, and the card and the toast use the same order.
void HomeController::applyLoadError(bool offline)
{
    m_apiLoadedSuccessfully = false;
    m_lastMainErrorOffline = offline;
    const bool clockWrong = offline ? false : api().deviceClockWrong();
    // A user with an installed profile keeps the known card, because the VPN may work without this
    // answer. Others get the explanation instead.
    const bool keepCard =
        tunnel().isConfigured() && (m_cardHasContent || hasFreshCardSnapshot(defaults(), clock().nowSecsF()));
    if (!keepCard) {
        m_mainTitle = QStringLiteral("Не удалось загрузить данные");
        if (offline)
            m_subscriptionText =
                QStringLiteral("Нет доступа к интернету. Проверьте Wi‑Fi или кабель и нажмите «Повторить».");
        else if (clockWrong)
            m_subscriptionText = QStringLiteral(
                "На Mac неверные дата и время, поэтому сервер не принимает запросы. Включите в настройках «Дата и "
                "время» переключатель «Устанавливать дату и время автоматически» и нажмите «Повторить».");
        else
            m_subscriptionText = QStringLiteral("Сервер не отвечает. Попробуйте другую сеть или повторите чуть позже. "
                                                "Если не помогает, напишите в поддержку.");
        // The card opens to explain the failure; the user's stored choice stays as it was.
        m_subCardCollapsed = false;
    }
    if (m_manualRetryPending) {
        m_manualRetryPending = false;
        toast(offline      ? QStringLiteral("Интернета всё ещё нет")
              : clockWrong ? QStringLiteral("Дата и время всё ещё неверные")
                           : QStringLiteral("Сервер не ответил — попробуйте ещё раз"),
              ui::OverlayToastStyle::Info);
    }
    m_hasAPIError = true;
    changed();
}

QCoro::Task<> HomeController::callLoadApiIfNeeded()
{
    const QDateTime now = clock().now();
    const QDateTime threshold = now.addSecs(-30);
    // Loads when nothing was loaded yet, when the last success is more than 30 seconds old, or
    // when it lies in the future because the clock was set back. After a success at 12:00:00, a
    // call at 12:00:30 does nothing and one at 12:00:31 loads.
    if (!m_lastAPICallDate || *m_lastAPICallDate < threshold || *m_lastAPICallDate > now)
        co_await loadMainAPI(QStringLiteral("callLoadApiIfNeeded (свайп табов)"));
}

// --- Payment check ------------------------------------------------------------------------------

void HomeController::startPaymentPollingIfNeeded()
{
    // Without a pending payment no polling starts. Otherwise a new run replaces the old one, so
    // repeated calls do not add up requests.
    if (!pay::isPending(defaults())) return;
    if (m_paymentPoll) m_paymentPoll->cancel();
    auto source = std::make_shared<platform::CancellationSource>();
    m_paymentPoll = source;
    launch([this, source]() -> QCoro::Task<> {
        // The token belongs to this run's own source. Replacing m_paymentPoll later cancels this
        // run without affecting its successor.
        const platform::CancellationToken token = source->token();
        QPointer<HomeController> self(this);
        ui::OverlayToast progress;
        progress.id = QStringLiteral("payment_checking");
        progress.text = QStringLiteral("Проверяем оплату…");
        progress.style = ui::OverlayToastStyle::Progress;
        progress.haptic = true;
        overlays().show(progress);
        after(2000ms, [this] { overlays().hideToast(QStringLiteral("payment_checking")); });

        // These are waits between attempts, so the loads start about 5, 30 and 60 seconds after
        // the beginning, plus the time the earlier loads took.
        static constexpr platform::Duration delays[] = {5000ms, 25000ms, 30000ms};
        for (int attempt = 0; attempt < 3; ++attempt) {
            const bool slept = co_await platform::sleepFor(delays[attempt], token, scheduler());
            if (!self || !slept || token.isCancelled() || !pay::isPending(defaults())) co_return;
            co_await loadMainAPI(QStringLiteral("payment-poll"));
            // A load can settle the payment through applySuccess, and then the remaining attempts
            // are dropped.
            if (!self || token.isCancelled() || !pay::isPending(defaults())) co_return;
        }
    });
}

// Reacts to a payment that applySuccess has found successful; other outcomes change nothing. If
// the user had meant to connect after paying, the VPN is switched on as well.
void HomeController::handlePaymentOutcome()
{
    const auto outcome = pay::lastOutcome(defaults());
    if (outcome != QStringLiteral("success")) return;
    // The purchase is done: the trip to the payment is over, whatever screen is still open.
    m_isNavigatingToPayment = false;
    changed();
    overlays().hideToast(QStringLiteral("payment_checking"));
    const bool connectNow = pay::consumeAutoConnectIntent(clock());
    toast(connectNow ? QStringLiteral("Подписка активирована — включаем VPN") : QStringLiteral("Подписка активирована"),
          ui::OverlayToastStyle::Success, 2.0, true);
    if (!connectNow) return;
    hub().post(QStringLiteral("SwitchToHome"));
    track({});
    after(1500ms, [this] {
        // The state is looked at after the delay, so a tunnel that was started in the meantime is
        // left alone.
        if (tunnel().connectionState() == ConnectionState::Disconnected) handleSwitchAction();
    });
}

// --- Migration prompt ---------------------------------------------------------------------------

void HomeController::maybeShowAppMigration(const std::optional<api::MigrationConfig> &config)
{
    if (m_cceptBool || !config || !config->enabled.value_or(false) || m_showAppMigration) return;
    // Numbers from the service are multiplied with saturation.
    const auto saturating = [](qint64 value, qint64 factor) {
        // A plain product could overflow, which is undefined for signed numbers. On overflow the
        // result sticks to the limit on the side of value's sign, which holds because the factors
        // used are positive.
        qint64 out = 0;
        return __builtin_mul_overflow(value, factor, &out)
                   ? (value < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max())
                   : out;
    };
    // The minutes win if they are at least 1, then the hours, else one day. An intervalMin of 90
    // gives 5400 seconds; an intervalMin of 0 with delayHours of 2 gives 7200.
    qint64 cooldown = 86400;
    if (config->intervalMin && *config->intervalMin >= 1)
        cooldown = saturating(*config->intervalMin, 60);
    else if (config->delayHours)
        cooldown = saturating(*config->delayHours, 3600);
    const double lastShown = defaults().doubleValue(QStringLiteral("appMigrationLastShown")).value_or(0);
    if (lastShown > 0 && clock().nowSecsF() - lastShown < double(cooldown)) return;
    // The limit on shows does not apply to the "hard" mode, and a missing or zero maxShows means
    // no limit. With maxShows at 3, stored counts of 0 to 2 pass and 3 stops the prompt.
    if (config->mode.value_or(QStringLiteral("soft")) != QLatin1String("hard")) {
        const qint64 maxShows = config->maxShows.value_or(0);
        if (maxShows >= 1 && defaults().intValue(QStringLiteral("appMigrationShowCount")).value_or(0) >= maxShows)
            return;
    }
    showAppMigration(*config, QStringLiteral("auto"), 1.2);
}

void HomeController::showAppMigration(const api::MigrationConfig &config, const QString &source, double delaySecs)
{
    m_appMigrationConfig = config;
    // Recorded before the prompt is visible. Another load finishing during the delay then meets
    // the cooldown, although m_showAppMigration is not set yet.
    defaults().setValues({{QStringLiteral("appMigrationLastShown"), clock().nowSecsF()},
                          {QStringLiteral("appMigrationShowCount"),
                           qlonglong(defaults().intValue(QStringLiteral("appMigrationShowCount")).value_or(0) + 1)}});
    log(SupportLog::Event::Migration, QStringLiteral("show src=") + source);
    track({{QStringLiteral("src"), source}});
    if (delaySecs > 0)
        after(platform::Duration(qint64(delaySecs * 1000)), [this] { setShowAppMigration(true); });
    else
        setShowAppMigration(true);
}

void HomeController::appMigrationLater()
{
    const double now = clock().nowSecsF();
    // Moves the last shown time to the dismissal, so the cooldown counts from now and not from
    // when the prompt appeared. The number of shows stays the same.
    defaults().setValues(
        {{QStringLiteral("appMigrationLastDismiss"), now}, {QStringLiteral("appMigrationLastShown"), now}});
    log(SupportLog::Event::Migration, QStringLiteral("later"));
    track({});
}

// Asks for the configuration again before reading the code from m_apiResponse. No stored answer,
// or one without a migration section, gives nullopt.
QCoro::Task<std::optional<QString>> HomeController::requestMigrationCode()
{
    QPointer<HomeController> self(this);
    co_await loadMainAPI(QStringLiteral("migration_code"));
    if (!self || !m_apiResponse || !m_apiResponse->main.migration) co_return std::nullopt;
    co_return std::optional<QString>(m_apiResponse->main.migration->code);
}

} // namespace home
