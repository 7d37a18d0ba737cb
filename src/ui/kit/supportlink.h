#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ui {

// The first case-insensitive match of `pattern` in `text`, with trailing punctuation
// (. , ; : ! ? ) " ') removed; none when the pattern does not compile, nothing matches or the
// match trims to nothing.
std::optional<QString> firstRegexMatch(const QString &pattern, const QString &text);

// The first support-page link ("…/support…") in a chat message, as an https link. Only links on
// the service's own hosts (`serviceHosts`, each also matching its subdomains) are taken, and
// plain-http links are upgraded; Telegram short links and anything else give none.
std::optional<QUrl> findSupportLink(const QString &text, const QStringList &serviceHosts);

} // namespace ui
