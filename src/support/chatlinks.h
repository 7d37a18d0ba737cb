#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace support {

// "http://" becomes "https://", a text without "https://" gets it in front; none when the result
// is not a valid URL.
std::optional<QUrl> httpsURL(const QString &found);

// A link to the service's support page ("/support" in its path) on one of `serviceHosts`, never
// a messenger short link.
std::optional<QUrl> supportLink(const QString &text, const QStringList &serviceHosts);

// The support contact in the messenger, with or without a scheme.
std::optional<QUrl> telegramLink(const QString &text);

} // namespace support
