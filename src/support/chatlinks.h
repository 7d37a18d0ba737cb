#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace support {

// `found` without the full stops, commas, semicolons, colons, exclamation and question marks,
// closing parentheses and quotes at its end: the sentence's, not the link's.
QString withoutTrailingPunctuation(QString found);

// The first match of `re` in `text`, without trailing punctuation (above); none when the
// expression does not compile, nothing matches or nothing is left.
std::optional<QString> firstRegexMatch(const QRegularExpression &re, const QString &text);

// "http://" becomes "https://", a text without "https://" gets it in front; none when the result
// is not a valid URL.
std::optional<QUrl> httpsURL(const QString &found);

// A link to the service's support page ("/support" in its path) as an https link, only on one of
// `serviceHosts` (or their subdomains), never a messenger short link.
std::optional<QUrl> supportLink(const QString &text, const QStringList &serviceHosts);

// The support contact in the messenger, with or without a scheme.
std::optional<QUrl> telegramLink(const QString &text);

} // namespace support
