/*
 * Turns an HTTP status into an error with a stable code and a readable message, and formats such
 * an error as one line of text.
 */
#include "api/models/apierror.h"

namespace api {

// Callers compare the code strings, so changing one here changes what they match. None of these
// errors carries a title.
APIError APIError::fromHttpStatus(int status)
{
    switch (status) {
    case 400:
        return {QStringLiteral("BAD_REQUEST"), QStringLiteral("Invalid request. Please try again."), std::nullopt};
    case 401:
        return {QStringLiteral("UNAUTHORIZED"), QStringLiteral("Authentication failed. Please restart the app."),
                std::nullopt};
    case 403:
        return {QStringLiteral("FORBIDDEN"), QStringLiteral("Access denied. Please check your credentials."),
                std::nullopt};
    case 429:
        return {QStringLiteral("RATE_LIMIT"), QStringLiteral("Too many requests. Please wait and try again."),
                std::nullopt};
    case 503:
        return {QStringLiteral("SERVER_OVERLOAD"),
                QStringLiteral("Server is temporarily overloaded. Please try again later."), std::nullopt};
    default:
        // The number is kept in both parts, so unlisted statuses stay distinguishable: 502 gives
        // code "HTTP_502".
        return {QStringLiteral("HTTP_") + QString::number(status),
                QStringLiteral("Server returned status code ") + QString::number(status), std::nullopt};
    }
}

QString APIError::errorDescription() const
{
    return code + QStringLiteral(": ") + message;
}

} // namespace api
