/*
 * Turns what came back from the two transfer requests into a TransferOutcome that tells the
 * controller what to change. A code request's answer goes through moveCodeOutcome, a move's answer
 * through transferOutcome, and an exception from either through failureOutcome. Each starts from a
 * default outcome and sets only the fields its case needs, so an untouched field means no change.
 * Nothing is applied here. Waits and deadlines are counted from the `now` passed in, so those of
 * one outcome share the same starting instant.
 */
#include "transfer/transferoutcomes.h"

#include "api/models/apierror.h"

#include <QCoreApplication>

namespace transfer {

namespace {

using Retry = TransferRetry;

TransferErrorInfo failure(const QString &title, const QString &message, const char *icon, bool positive,
                          std::optional<QDateTime> waitUntil, Retry retry, const QString &retryTitle)
{
    // The values are positional: title and message are both QString, so swapping them would still
    // compile. The icon name has to stay within Latin-1.
    return TransferErrorInfo{title, message, QString::fromLatin1(icon), positive, waitUntil, retry, retryTitle};
}

// The wait of an answer: its "wait_minutes", else `fallbackSecs`.
QDateTime waitFrom(const QDateTime &now, const std::optional<qint64> &waitMinutes, qint64 fallbackSecs)
{
    // The fallback is used only when the field is absent; a given 0 still counts as an answer.
    return now.addSecs(waitMinutes ? minutesAsSeconds(*waitMinutes) : fallbackSecs);
}

// The outcome word of a failed answer for the log.
QString reasonOf(const std::optional<QString> &typeError, const std::optional<qint64> &result)
{
    // The server's error word wins over the numeric result. An absent result ends as "unknown".
    if (typeError) return *typeError;
    return result == 500 ? QStringLiteral("500") : QStringLiteral("unknown");
}

// The server's own title and message as it gave them (an empty one too), or the general ones.
TransferErrorInfo serverFailure(const std::optional<QString> &title, const std::optional<QString> &message, Retry retry)
{
    return failure(title ? *title : text("Ошибка"),
                   message ? *message : text("Произошла непредвиденная ошибка. Попробуйте позже."),
                   "exclamationmark.triangle.fill", false, std::nullopt, retry, TransferErrorInfo::defaultRetryTitle());
}

TransferErrorInfo haveSubscription()
{
    // Both requests can end here. Retry::None makes the controller's retryVisible() false, so the
    // page offers no retry although a title is filled in.
    return failure(text("Подписка уже активна"), text("На вашем устройстве уже есть активная подписка."),
                   "checkmark.seal.fill", true, std::nullopt, Retry::None, TransferErrorInfo::defaultRetryTitle());
}

} // namespace

TransferOutcome moveCodeOutcome(const api::MoveCodeResponse &answer, const QDateTime &now, bool onCodeStep)
{
    TransferOutcome o;
    // Anything but a true status falls through to the failure cases below.
    if (answer.status == true) {
        // Without expiresMin the code is given 3600 seconds, which the log line shows as exp=60.
        const qint64 seconds = answer.expiresMin ? minutesAsSeconds(*answer.expiresMin) : 3600;
        // The flag is separate from codeDeadline, so a case can also report a deadline change
        // while assigning no deadline, as code_exists and cooldown do below.
        o.setCodeDeadline = true;
        o.codeDeadline = now.addSecs(seconds);
        o.pending = PendingChange::Store;
        o.resendAvailableAt = now.addSecs(15);
        o.clearCodeInput = true;
        o.clearCodeMarks = true;
        o.leaveIDField = true;
        o.logLine = QStringLiteral("code_req ok exp=") + QString::number(seconds / 60);
        o.event = QMap<QString, QString>{};
        o.openCodeStep = true;
        return o;
    }

    // Built before the cases are told apart, so an unknown error type is logged as well.
    o.logLine = QStringLiteral("code_req fail ") + reasonOf(answer.typeError, answer.result);
    const QString type = answer.typeError.value_or(QString());
    // An earlier code still works, so this is not a failure and sets none. On the code step only
    // the notice and the 15-second resend pause are set, which leaves the digits already typed
    // alone; from elsewhere the code step is opened with an empty field.
    if (type == QLatin1String("code_exists")) {
        o.resendAvailableAt = now.addSecs(15);
        if (onCodeStep) {
            o.codeNotice = text("Код ещё действует — введите его");
        } else {
            o.setCodeDeadline = true;
            o.codeNotice = text("Код уже был отправлен — введите его");
            o.clearCodeInput = true;
            o.leaveIDField = true;
            o.openCodeStep = true;
        }
    } else if (type == QLatin1String("not_sub")) {
        o.pending = PendingChange::Forget;
        o.failure =
            failure(text("Подписка не найдена"),
                    text("На указанном устройстве нет активной подписки для переноса. Проверьте ID."),
                    "person.crop.circle.badge.questionmark", false, std::nullopt, Retry::EditID, text("Изменить ID"));
    } else if (type == QLatin1String("have_sub")) {
        o.pending = PendingChange::Forget;
        o.failure = haveSubscription();
    } else if (type == QLatin1String("cooldown")) {
        // The blocked code is of no more use, so the stored transfer and its deadline go. Without
        // waitMinutes the wait is 1800 seconds: an answer at 12:00 allows a new request from
        // 12:30.
        o.pending = PendingChange::Forget;
        o.setCodeDeadline = true;
        o.failure =
            failure(text("Подождите"), text("Код был заблокирован. Новый можно запросить после паузы."), "clock.fill",
                    false, waitFrom(now, answer.waitMinutes, 1800), Retry::RequestNewCode, text("Запросить код"));
    } else if (type == QLatin1String("gen_limit")) {
        // Unlike cooldown, this limits requests only, so the pending transfer and the deadline of
        // a code sent earlier stay as they are.
        o.failure = failure(text("Слишком много запросов"), text("Превышен лимит запросов кода. Немного подождите."),
                            "clock.fill", false, waitFrom(now, answer.waitMinutes, 3600), Retry::RequestNewCode,
                            text("Запросить код"));
    } else {
        o.failure = serverFailure(answer.title, answer.message, Retry::RequestNewCode);
    }
    return o;
}

TransferOutcome transferOutcome(const api::TransferResponse &answer, const QDateTime &now)
{
    TransferOutcome o;
    // A move the service confirms is a success even when it names no end date.
    if (answer.status == true) {
        o.pending = PendingChange::Forget;
        o.leaveCodeField = true;
        o.logLine = QStringLiteral("move ok");
        o.event = QMap<QString, QString>{};
        o.postRefresh = true;
        o.successDateText = answer.dateSub ? subscriptionDateText(*answer.dateSub) : QString();
        return o;
    }
    // Tested before typeError, so a bad request is logged as bad_request whatever error word comes
    // with it.
    if (answer.request) {
        o.logLine = QStringLiteral("move fail bad_request");
        o.failure = failure(text("Некорректный ID"), text("Введённый ID имеет некорректный формат."),
                            "exclamationmark.triangle.fill", false, std::nullopt, Retry::EditID, text("Изменить ID"));
        return o;
    }

    o.logLine = QStringLiteral("move fail ") + reasonOf(answer.typeError, answer.result);
    // Logs the raw count for any failure type. An attemptsLeft of -1 shows as n=-1, while the
    // wrong_code case below reports 0.
    if (answer.attemptsLeft) o.logLine += QStringLiteral(" n=") + QString::number(*answer.attemptsLeft);
    const QString type = answer.typeError.value_or(QString());
    if (type == QLatin1String("wrong_code")) {
        // A missing count is taken as 0 and a negative one is raised to 0. No failure is set, so a
        // wrong code does not lead to the failure page.
        const qint64 left = std::max<qint64>(answer.attemptsLeft.value_or(0), 0);
        o.wrongCodeAttempts = left;
        o.event = QMap<QString, QString>{{QStringLiteral("left"), QString::number(left)}};
        o.clearCodeInput = true;
    } else if (type == QLatin1String("delay")) {
        // The first source present wins: waitSec, then waitSeconds, then a number found in the
        // message, then 5. With waitSec absent and waitSeconds 8, the pause is 8 seconds, subject
        // to clampedSeconds. The message is not read once either field is given.
        qint64 seconds = 5;
        if (answer.waitSec)
            seconds = *answer.waitSec;
        else if (answer.waitSeconds)
            seconds = *answer.waitSeconds;
        else if (answer.message)
            seconds = secondsInMessage(*answer.message).value_or(5);
        o.blockedUntil = now.addSecs(clampedSeconds(seconds));
    } else if (type == QLatin1String("no_code")) {
        o.pending = PendingChange::Forget;
        o.setCodeDeadline = true;
        o.failure = failure(text("Код не найден"), text("Код не найден или истёк. Запросите новый код."),
                            "clock.badge.xmark", false, std::nullopt, Retry::RequestNewCode, text("Запросить код"));
    } else if (type == QLatin1String("code_blocked")) {
        o.pending = PendingChange::Forget;
        o.setCodeDeadline = true;
        o.clearCodeInput = true;
        o.failure =
            failure(text("Код заблокирован"),
                    text("Код заблокирован после 5 неверных попыток. После паузы запросите новый."), "lock.fill", false,
                    waitFrom(now, answer.waitMinutes, 1800), Retry::RequestNewCode, text("Запросить новый код"));
    } else if (type == QLatin1String("target_limit")) {
        // The code outlives this limit, so the pending transfer is kept and retry leads back to
        // the code step instead of requesting another code.
        o.failure =
            failure(text("Слишком много попыток"),
                    text("Превышен лимит попыток. Немного подождите — код останется действующим."), "clock.fill", false,
                    waitFrom(now, answer.waitMinutes, 3600), Retry::BackToCode, text("Ввести код"));
    } else if (type == QLatin1String("not_sub")) {
        o.pending = PendingChange::Forget;
        o.failure =
            failure(text("Подписка не найдена"), text("На указанном устройстве нет активной подписки для переноса."),
                    "person.crop.circle.badge.questionmark", false, std::nullopt, Retry::EditID, text("Изменить ID"));
    } else if (type == QLatin1String("have_sub")) {
        o.pending = PendingChange::Forget;
        o.failure = haveSubscription();
    } else if (type == QLatin1String("limit")) {
        // The pending transfer is dropped and no retry is offered, because a new code would not
        // lift a limit on transfers.
        o.pending = PendingChange::Forget;
        o.failure = failure(text("Превышен лимит"), text("Превышен лимит переносов. Попробуйте позже."),
                            "exclamationmark.triangle.fill", false, std::nullopt, Retry::None,
                            TransferErrorInfo::defaultRetryTitle());
    } else if (type == QLatin1String("cp_error")) {
        // The pending transfer is kept, so the user can submit again with the same code.
        o.failure = failure(text("Ошибка оплаты"), text("Ошибка отмены автопродления. Попробуйте позже."),
                            "exclamationmark.triangle.fill", false, std::nullopt, Retry::BackToCode, text("Повторить"));
    } else {
        o.failure = serverFailure(answer.title, answer.message, Retry::BackToCode);
    }
    return o;
}

// Handles a request that threw instead of answering. It leaves the pending transfer and the
// deadline alone, since the exception does not show that the code has become invalid.
TransferOutcome failureOutcome(std::exception_ptr error, bool codeRequest, const QDateTime &now, bool onCodeStep)
{
    std::optional<api::APIError> apiError;
    try {
        // An exception_ptr can only be examined by rethrowing it, and rethrowing a null one is
        // undefined, hence the test. A null pointer or a foreign exception leaves apiError empty
        // and ends in the network case.
        if (error) std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        apiError = e;
    } catch (...) {
    }

    TransferOutcome o;
    const QString prefix = codeRequest ? QStringLiteral("code_req fail ") : QStringLiteral("move fail ");
    // onCodeStep matters only for a code request; a move counts as being on the code step.
    const bool onCode = codeRequest ? onCodeStep : true;
    const Retry retry = onCode ? Retry::BackToCode : Retry::RequestNewCode;
    const QString retryTitle = onCode ? text("Ввести код") : text("Запросить код");

    if (apiError && apiError->code == QLatin1String("RATE_LIMIT")) {
        o.logLine = prefix + QStringLiteral("http429");
        const QString message = apiError->message;
        // An empty message or this exact English sentence is replaced by the app's own text; any
        // other wording is shown as received.
        const bool generic =
            message.isEmpty() || message == QLatin1String("Too many requests. Please wait and try again.");
        o.failure =
            failure(text("Слишком много запросов"), generic ? text("Подождите немного и попробуйте снова.") : message,
                    "clock.fill", false, now.addSecs(15), retry, retryTitle);
    } else if (apiError && apiError->code != QLatin1String("NETWORK_ERROR")) {
        o.logLine = prefix + QStringLiteral("http(") + apiError->code + u')';
        o.failure = failure(text("Сервер недоступен"), text("Не удалось выполнить запрос. Попробуйте чуть позже."),
                            "wifi.exclamationmark", false, std::nullopt, retry, retryTitle);
    } else {
        // Reached for NETWORK_ERROR and for anything that is not an APIError. Retry here repeats
        // the request that failed, so a code request made from the code step gets RequestNewCode,
        // where the two cases above would give BackToCode.
        o.logLine = prefix + QStringLiteral("network");
        o.failure = failure(
            text("Ошибка соединения"), text("Не удалось подключиться к серверу. Проверьте интернет-соединение."),
            "wifi.exclamationmark", false, std::nullopt, codeRequest ? Retry::RequestNewCode : Retry::BackToCode,
            TransferErrorInfo::defaultRetryTitle());
    }
    return o;
}

} // namespace transfer
