/*
 * Picks a support-page link out of free text: findSupportLink() takes the first match from
 * firstRegexMatch(), makes it https and returns it only if its host is on the given list. When
 * that first match is refused, later links in the text are not tried.
 */
#include "ui/kit/supportlink.h"

#include <QRegularExpression>

namespace ui {

std::optional<QString> firstRegexMatch(const QString &pattern, const QString &text)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch()) return std::nullopt;
    QString found = match.captured(0);
    static const QString trimmable = QStringLiteral(".,;:!?)\"'");
    // Trims one character at a time from the end only, so "a.b!?" becomes "a.b".
    while (!found.isEmpty() && trimmable.contains(found.back()))
        found.chop(1);
    if (found.isEmpty()) return std::nullopt;
    return found;
}

std::optional<QUrl> findSupportLink(const QString &text, const QStringList &serviceHosts)
{
    const auto match = firstRegexMatch(QStringLiteral(R"(https?://[^\s)\]"']*/support[^\s)\]"']*)"), text);
    if (!match) return std::nullopt;
    const QString lower = match->toLower();
    if (lower.contains(QLatin1String("t.me"))) return std::nullopt;
    QString link;
    if (lower.startsWith(QLatin1String("http://")))
        link = QStringLiteral("https://") + match->mid(7);
    else if (lower.startsWith(QLatin1String("https://")))
        link = *match;
    else
        link = QStringLiteral("https://") + *match;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // Only the service's own pages: a link in a chat message must not lead elsewhere.
    const QString host = url.host().toLower();
    for (const QString &allowed : serviceHosts) {
        const QString a = allowed.toLower();
        // The added dot keeps the match to whole labels: for "example.com", "help.example.com"
        // passes and "myexample.com" does not. Empty entries match nothing.
        if (!a.isEmpty() && (host == a || host.endsWith(u'.' + a))) return url;
    }
    return std::nullopt;
}

} // namespace ui
