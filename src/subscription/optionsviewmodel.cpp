/*
 * Runs one payment attempt from the chosen plan to an opened page or an error dialog.
 * proceedToPayment checks the plan, the address, its host and the request interval in that order,
 * and only then marks the model busy, saves the snapshot and awaits the reply. A reply and an
 * exception each have their own handler; both report failures through failed, and an opened page
 * goes through pageOpened. The checks before the request show their dialog directly, with no
 * purchase event tracked. The time of the last request outlives the call, so it delays the next
 * attempt whatever the outcome of this one.
 */
#include "subscription/optionsviewmodel.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "subscription/paymenttexts.h"
#include "subscription/paysnapshot.h"

#include <QPointer>

namespace subscription {

namespace {

const QString kError = QStringLiteral("Ошибка");
// Serves two cases: a reply without a usable link, and a link that openExternal could not open.
const QString kOpenFailed = QStringLiteral("Не удалось открыть оплату. Попробуйте позже.\n\nКод: PAY-01");

struct ErrorText {
    QString title;
    QString message;
};

// A code not listed here gets the general text. The code itself still reaches analytics, because
// handleActivationError puts it into the failure reason.
ErrorText textForErrorCode(const QString &code)
{
    if (code == QLatin1String("RATE_LIMIT"))
        return {QStringLiteral("Слишком много запросов"),
                QStringLiteral("Пожалуйста, подождите немного и попробуйте снова.")};
    if (code == QLatin1String("SERVER_OVERLOAD"))
        return {QStringLiteral("Сервер перегружен"), QStringLiteral("Попробуйте через несколько минут.")};
    if (code == QLatin1String("BAD_REQUEST"))
        return {QStringLiteral("Ошибка запроса"), QStringLiteral("Попробуйте выбрать другой тариф.")};
    if (code == QLatin1String("UNAUTHORIZED") || code == QLatin1String("FORBIDDEN"))
        return {QStringLiteral("Ошибка авторизации"), QStringLiteral("Перезапустите приложение и попробуйте снова.")};
    if (code == QLatin1String("NETWORK_ERROR"))
        return {QStringLiteral("Ошибка соединения"),
                QStringLiteral("Проверьте интернет и попробуйте снова.\n\nКод: PAY-01")};
    return {kError, QStringLiteral("Не удалось выполнить запрос. Попробуйте позже.\n\nКод: PAY-01")};
}

} // namespace

OptionsViewModel::OptionsViewModel(PaymentServices services, QObject *parent)
    : QObject(parent), m_s(PaymentServices::completed(std::move(services)))
{
}

void OptionsViewModel::setProcessing(bool processing)
{
    if (processing == m_isProcessing) return;
    m_isProcessing = processing;
    emit isProcessingChanged();
}

// Signals only when an item was held, so a repeated call is silent.
void OptionsViewModel::clearWebURL()
{
    if (!m_webURL) return;
    m_webURL.reset();
    emit webURLChanged();
}

QCoro::Task<> OptionsViewModel::proceedToPayment(std::optional<api::OptionsConfig> options)
{
    // A copy, so this attempt keeps its plan even if setSelectedOption runs while the reply is
    // awaited.
    const std::optional<api::OptionsConfig::FeatureMode> plan = m_selectedOption;
    if (!plan || !plan->modeType) {
        m_s.showPaymentError(kError, QStringLiteral("Выберите вариант"));
        co_return;
    }
    const QString code = *plan->modeType;
    const std::optional<QString> address =
        options && options->depend ? options->depend->activationAPI : std::optional<QString>();
    const QString unavailable = QStringLiteral("Сервис временно недоступен. Попробуйте позже.\n\nКод: PAY-01");
    if (!address || address->isEmpty()) {
        m_s.showPaymentError(kError, unavailable);
        co_return;
    }
    // The request carries the payment signature: it goes to the service's own hosts only.
    const QUrl target(api::NetworkService::httpsURLString(*address), QUrl::StrictMode);
    if (!isServiceURL(target, m_s.serviceDomains())) {
        // Only the host is logged, not the path or query of the refused address.
        m_s.logRefusal(QStringLiteral("payment host refused: ") + target.host());
        m_s.showPaymentError(kError, unavailable);
        co_return;
    }

    const std::chrono::nanoseconds now = m_s.clock->continuous();
    if (m_lastRequest) {
        const std::chrono::nanoseconds elapsed = now - *m_lastRequest;
        if (elapsed < minimumRequestInterval) {
            const std::chrono::nanoseconds left = minimumRequestInterval - elapsed;
            // Rounded up, so that waiting the stated time is enough: 1200 ms after the last
            // request 1800 ms are left, and the text says 2. Rounding down would say 1, and a
            // retry then would be refused again.
            const auto wait = std::chrono::ceil<std::chrono::seconds>(left).count();
            m_s.showPaymentError(QStringLiteral("Подождите"), QStringLiteral("Пожалуйста, подождите ") +
                                                                  QString::number(wait) +
                                                                  QStringLiteral(" сек. перед следующей попыткой."));
            co_return;
        }
    }
    // Set after every check, so a refused attempt does not restart the wait, and before the await,
    // so a request that fails still counts.
    m_lastRequest = now;
    setProcessing(true);
    m_s.analytics->trackPurchaseStart(code, QStringLiteral("cloud"));

    const std::optional<api::APIResponse> response = m_s.currentResponse();
    // Points into the local response above, which has to stay alive until the snapshot is saved.
    // Without a panel the snapshot gets no state and no end date.
    const api::SubPanel *panel = response && response->subPanel ? &*response->subPanel : nullptr;
    savePaySnapshot(*m_s.defaults, *m_s.clock, panel ? std::optional<QString>(panel->state) : std::nullopt,
                    panel ? panel->validUntil : std::nullopt, code, parsePrice(plan->priceCurrent));

    // The model may be destroyed while the request is suspended. This pointer lives in the
    // coroutine's frame and is tested before any member is touched again.
    QPointer<OptionsViewModel> self(this);
    std::optional<api::ActivationResponse> reply;
    std::exception_ptr error;
    try {
        const QString action = QStringLiteral("c");
        reply = co_await m_s.requestActivation(*address, code, action);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (reply)
        handleActivationResponse(*reply, code);
    else
        handleActivationError(error, code);
}

// Gives nothing for a missing, empty, malformed or scheme-less link, so the caller has one case to
// handle. Strict parsing rejects a malformed address instead of repairing it.
std::optional<QUrl> OptionsViewModel::usableLink(const api::ActivationResponse &reply) const
{
    if (!reply.link || reply.link->isEmpty()) return std::nullopt;
    const QUrl url(api::NetworkService::httpsURLString(*reply.link), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.isRelative()) return std::nullopt;
    return url;
}

// The shared end of every failure after the request. The busy flag is cleared before the dialog is
// requested, so the screen is already out of its processing state by then.
void OptionsViewModel::failed(const QString &plan, const QString &reason, const QString &title, const QString &message)
{
    setProcessing(false);
    m_s.analytics->trackPurchaseFailed(plan, reason);
    m_s.showPaymentError(title, message);
}

// Arms the snapshot that proceedToPayment saved before the request, so an attempt that opens no
// page leaves it unarmed. Tracking and arming happen on each opened page, but the flag is only
// ever raised, so its signal comes once per model.
void OptionsViewModel::pageOpened(const QString &plan)
{
    m_s.analytics->trackPaymentPageOpened(plan);
    armPaySnapshot(*m_s.defaults);
    if (!m_didOpenPayment) {
        m_didOpenPayment = true;
        emit didOpenPaymentChanged();
    }
}

void OptionsViewModel::handleActivationResponse(const api::ActivationResponse &reply, const QString &plan)
{
    if (!reply.result) {
        failed(plan, QStringLiteral("no_result_code"), kError,
               QStringLiteral("Что-то пошло не так. Попробуйте позже.\n\nКод: PAY-02"));
        return;
    }
    const qint64 result = *reply.result;
    if (result == 500) {
        // The server's own words are used only when both parts came, and they are redacted first.
        // A part that is empty after that gets a fixed text, so the dialog has no blank title or
        // message.
        if (reply.title && reply.message) {
            QString title = redactForDisplay(*reply.title);
            QString message = redactForDisplay(*reply.message);
            if (title.isEmpty()) title = QStringLiteral("Ошибка сервера");
            message = message.isEmpty() ? QStringLiteral("Попробуйте позже.\n\nКод: PAY-500")
                                        : message + QStringLiteral("\n\nКод: PAY-500");
            failed(plan, QStringLiteral("server_500"), title, message);
        } else {
            failed(plan, QStringLiteral("server_500"), kError,
                   QStringLiteral("Ошибка сервера. Попробуйте позже.\n\nКод: PAY-500"));
        }
        return;
    }
    if (result == 300 || result == 200) {
        const std::optional<QUrl> link = usableLink(reply);
        if (!link) {
            failed(plan, QStringLiteral("empty_url"), kError, kOpenFailed);
            return;
        }
        if (result == 300) {
            setProcessing(false);
            // A link the opener refuses or the desktop cannot open is not an opened page.
            if (!m_s.openExternal(*link)) {
                failed(plan, QStringLiteral("open_failed"), kError, kOpenFailed);
                return;
            }
            pageOpened(plan);
            return;
        }
        // Stored before pageOpened, so a listener to didOpenPaymentChanged can already read the
        // address. webURLChanged comes last, when the snapshot is armed. Unlike the 300 branch,
        // this one leaves isProcessing as it is.
        m_webURL = WebURLItem{QUuid::createUuid(), *link, true};
        pageOpened(plan);
        emit webURLChanged();
        return;
    }
    if (result == 505) {
        failed(plan, QStringLiteral("server_505"), kError,
               QStringLiteral("Ошибка сервера. Обратитесь в поддержку.\n\nКод: PAY-505"));
        return;
    }
    // The number goes into both the reason and the shown code: a result of 404 gives
    // "unknown_result_404" and PAY-R404.
    failed(plan, QStringLiteral("unknown_result_") + QString::number(result), kError,
           QStringLiteral("Ошибка оплаты. Попробуйте позже.\n\nКод: PAY-R") + QString::number(result));
}

void OptionsViewModel::handleActivationError(std::exception_ptr error, const QString &plan)
{
    const FailureKind kind = classifyFailure(error);
    // An exception without a code is shown as a connection problem with PAY-02, while the code
    // NETWORK_ERROR gets the same title with PAY-01, so the two can be told apart from the dialog.
    if (!kind.code) {
        failed(plan, QStringLiteral("unknown"), QStringLiteral("Ошибка соединения"),
               QStringLiteral("Проверьте интернет и попробуйте снова.\n\nКод: PAY-02"));
        return;
    }
    const ErrorText text = textForErrorCode(*kind.code);
    failed(plan, QStringLiteral("api_error_") + *kind.code, text.title, text.message);
}

} // namespace subscription
