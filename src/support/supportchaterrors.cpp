/*
 * Turns whatever a failed support request threw into a notice for the user and a reason for
 * analytics. SendFailure::from() reduces the exception to an optional service code and a
 * description; userMessage() and classifyError() then work on that record alone. The notice
 * prefers the code and falls back to searching the description for known words, while the
 * analytics reason uses the description just when there is no code. The functions keep no state,
 * so they can be called in either order.
 */
#include "support/supportchaterrors.h"

#include "api/models/apierror.h"
#include "platform/http/transport.h"

#include <QCoreApplication>
#include <QStringList>

#include <initializer_list>

namespace support {

namespace {

// Shared by the code lookup and the description lookup, so both routes give the same wording. The
// text ends with a line break because userMessage() appends the address directly to it.
QString decodeText()
{
    return QCoreApplication::translate("support", "Получен некорректный ответ от сервера. Пожалуйста, повторите "
                                                  "попытку.\n\nЕсли ошибка не исчезает, свяжитесь с нами:\n");
}

QString encryptionText()
{
    return QCoreApplication::translate(
        "support",
        "Ошибка безопасности при отправке сообщения. Попробуйте перезапустить приложение.\n\nЕсли это не помогло, "
        "обратитесь в поддержку:\n");
}

// Codes are compared exactly, letter case included. An empty result is no error: it sends
// userMessage() on to the description. "NETWORK_ERROR", for instance, has no entry here, so its
// text depends on the words in its description.
std::optional<QString> textForCode(const QString &code)
{
    if (code == QLatin1String("RATE_LIMIT"))
        return QCoreApplication::translate(
            "support", "Слишком много запросов. Пожалуйста, подождите немного и попробуйте снова.\n\nЕсли "
                       "проблема сохраняется:\n");
    if (code == QLatin1String("SERVER_OVERLOAD"))
        return QCoreApplication::translate(
            "support", "Сервер временно перегружен. Попробуйте через несколько минут.\n\nЕсли ошибка не исчезает:\n");
    if (code == QLatin1String("BAD_REQUEST"))
        return QCoreApplication::translate("support", "Ошибка запроса. Попробуйте снова или обратитесь в поддержку:\n");
    if (code == QLatin1String("UNAUTHORIZED") || code == QLatin1String("FORBIDDEN"))
        return QCoreApplication::translate(
            "support",
            "Ошибка авторизации. Перезапустите приложение и попробуйте снова.\n\nЕсли проблема повторяется:\n");
    if (code == QLatin1String("SUPPORT_URL_UNAVAILABLE"))
        return QCoreApplication::translate(
            "support", "Сервис поддержки временно недоступен. Пожалуйста, подождите несколько секунд и "
                       "попробуйте снова.\n\nЕсли проблема сохраняется, обратитесь напрямую:\n");
    if (code == QLatin1String("ENCRYPTION_FAILED")) return encryptionText();
    if (code == QLatin1String("SUPPORT_DECODE_ERROR")) return decodeText();
    if (code == QLatin1String("SERIALIZATION_FAILED"))
        return QCoreApplication::translate(
            "support",
            "Ошибка при формировании запроса. Пожалуйста, попробуйте еще раз.\n\nЕсли проблема повторяется:\n");
    return std::nullopt;
}

// Any one of the words selects the text. The words must be in lower case, because the description
// is lowered before the search and the comparison is case-sensitive.
struct WordRow {
    std::initializer_list<const char *> words;
    QString text;
};

bool containsAny(const QString &haystack, std::initializer_list<const char *> words)
{
    // The words are read as UTF-8 because some of them are Cyrillic. They match as substrings, so
    // "encrypt" also finds "encryption".
    for (const char *w : words)
        if (haystack.contains(QString::fromUtf8(w))) return true;
    return false;
}

QString textForDescription(const QString &description)
{
    const QString lower = description.toLower();
    // The order of the rows decides, since the first match wins. "Connection timed out" contains
    // "connection" and gets the network text, although "timed out" stands in the next row;
    // "Request timed out" reaches that second row. Moving a row can change the text of
    // descriptions that match several.
    const WordRow rows[] = {
        {{"network", "internet", "connection", "не удается подключиться"},
         QCoreApplication::translate(
             "support", "Произошла ошибка подключения к серверу. Пожалуйста, проверьте интернет-соединение и повторите "
                        "попытку.\n\nЕсли проблема не решается, обратитесь в нашу поддержку:\n")},
        {{"timeout", "timed out", "превышен"},
         QCoreApplication::translate(
             "support", "Превышено время ожидания ответа от сервера. Пожалуйста, попробуйте еще раз через несколько "
                        "секунд.\n\nЕсли проблема повторяется, обратитесь в поддержку:\n")},
        {{"url", "unavailable"},
         QCoreApplication::translate(
             "support", "Сервис временно недоступен. Пожалуйста, попробуйте позже.\n\nПри повторении проблемы "
                        "обратитесь в поддержку:\n")},
        {{"decode", "decoding", "parsing"}, decodeText()},
        {{"hmac", "encrypt", "security"}, encryptionText()},
        {{"cancelled", "отменено"},
         QCoreApplication::translate(
             "support", "Запрос был отменен. Пожалуйста, попробуйте отправить сообщение еще раз.\n\nЕсли проблема "
                        "повторяется:\n")},
    };
    for (const WordRow &row : rows)
        if (containsAny(lower, row.words)) return row.text;
    // Reached by a description with none of the words, including an empty one.
    return QCoreApplication::translate(
        "support", "Произошла непредвиденная ошибка. Пожалуйста, попробуйте еще раз.\n\nЕсли проблема "
                   "сохраняется, мы всегда готовы помочь:\n");
}

} // namespace

// The pointer must not be null, as std::rethrow_exception() requires a real exception. Handlers
// are tried from top to bottom, so the specific types stand before std::exception.
SendFailure SendFailure::from(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        // Only this branch fills in the code. The others leave it empty, which makes the later
        // functions go by the description.
        return {e.code, e.errorDescription()};
    } catch (const platform::http::Error &e) {
        return {std::nullopt, e.message};
    } catch (const std::exception &e) {
        return {std::nullopt, QString::fromLocal8Bit(e.what())};
    } catch (...) {
    }
    // Something thrown that is none of the types above ends here with no code and no description,
    // and so gets the general text and no analytics reason.
    return {std::nullopt, QString()};
}

// The domain is put in front of "/support" as given, so it should come without a trailing slash.
QString userMessage(const SendFailure &failure, const QString &mainDomain)
{
    const QString address = mainDomain + QStringLiteral("/support");
    if (failure.code) {
        if (std::optional<QString> text = textForCode(*failure.code)) return *text + address;
    }
    return textForDescription(failure.description) + address;
}

// When a code is present it decides alone: "RATE_LIMIT" gives no reason even if the description
// mentions the network. Without a code the words are searched, and time-outs count as "network".
// That group is checked first, so a text with both "connection" and "url" is reported as
// "network".
std::optional<QString> classifyError(const SendFailure &failure)
{
    if (failure.code) {
        if (*failure.code == QLatin1String("NETWORK_ERROR")) return QStringLiteral("network");
        if (*failure.code == QLatin1String("SUPPORT_URL_UNAVAILABLE")) return QStringLiteral("url_unavailable");
        return std::nullopt;
    }
    const QString lower = failure.description.toLower();
    if (containsAny(lower, {"network", "internet", "connection", "timeout", "timed out", "не удается подключиться"}))
        return QStringLiteral("network");
    if (containsAny(lower, {"url", "unavailable"})) return QStringLiteral("url_unavailable");
    return std::nullopt;
}

} // namespace support
