#include "support/chatlinks.h"

#include <QRegularExpression>

namespace support {

namespace {
const QString kTelegramPattern = QStringLiteral(R"((https?://)?(t\.me|telegram\.me)/[^\s)\]"']+)");
const QString kSupportPattern = QStringLiteral(R"(https?://[^\s)\]"']*/support[^\s)\]"']*)");
} // namespace

QString withoutTrailingPunctuation(QString found)
{
    static const QString trailing = QStringLiteral(".,;:!?)\"'");
    while (!found.isEmpty() && trailing.contains(found.back()))
        found.chop(1);
    return found;
}

std::optional<QString> firstRegexMatch(const QString &pattern, const QString &text)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) return std::nullopt;
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QString found = withoutTrailingPunctuation(m.captured(0));
    if (found.isEmpty()) return std::nullopt;
    return found;
}

std::optional<QUrl> httpsURL(const QString &found)
{
    QString text = found;
    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("http://")))
        text = QStringLiteral("https://") + text.mid(7);
    else if (!lower.startsWith(QLatin1String("https://")))
        text = QStringLiteral("https://") + text;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QUrl> supportLink(const QString &text, const QStringList &serviceHosts)
{
    const std::optional<QString> found = firstRegexMatch(kSupportPattern, text);
    if (!found) return std::nullopt;
    const std::optional<QUrl> url = httpsURL(*found);
    if (!url) return std::nullopt;
    // Only the service's own pages: a link in a chat reply must not lead elsewhere.
    const QString host = url->host().toLower();
    if (host == QLatin1String("t.me") || host.endsWith(QLatin1String(".t.me"))) return std::nullopt;
    for (const QString &allowed : serviceHosts) {
        const QString a = allowed.toLower();
        if (!a.isEmpty() && (host == a || host.endsWith(u'.' + a))) return url;
    }
    return std::nullopt;
}

std::optional<QUrl> telegramLink(const QString &text)
{
    const std::optional<QString> found = firstRegexMatch(kTelegramPattern, text);
    if (!found) return std::nullopt;
    return httpsURL(*found);
}

} // namespace support
