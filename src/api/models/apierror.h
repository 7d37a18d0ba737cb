#pragma once

#include <QString>

#include <optional>

namespace api {

// The one error value of the service API client. Callers tell failures apart by `code`.
struct APIError {
    QString code;
    QString message;
    std::optional<QString> title;

    // The error for an answer whose HTTP status is not 200.
    static APIError fromHttpStatus(int status);

    // An error the client itself raises: no title.
    static APIError client(const char *code, const char *message)
    {
        return APIError{QLatin1String(code), QLatin1String(message), std::nullopt};
    }

    // "<code>: <message>"; the title takes no part.
    QString errorDescription() const;
};

} // namespace api
