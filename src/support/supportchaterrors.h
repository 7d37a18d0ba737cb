#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace support {

// What the chat knows of a failed support request: the service's error code when the failure is
// the client's own error record, and the error's description either way.
struct SendFailure {
    std::optional<QString> code;
    QString description;

    // Reads the failure out of whatever the request threw.
    static SendFailure from(std::exception_ptr error);
};

// The notice text for a failure: a Russian explanation that ends with a line break, followed by
// the address of the support web page (the main domain with "/support" appended).
QString userMessage(const SendFailure &failure, const QString &mainDomain);

// The analytics reason of a failure: "network", "url_unavailable", or none.
std::optional<QString> classifyError(const SendFailure &failure);

} // namespace support
