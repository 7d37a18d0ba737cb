/*
 * Finds links in message text and turns them into https URLs. Both link functions take the first
 * match of their pattern, strip the sentence's punctuation from its end and normalise the scheme;
 * supportLink then also checks the host against the caller's list. Text that fails a step gives no
 * link.
 */
#include "support/chatlinks.h"

#include <QRegularExpression>

namespace support {

namespace {
// Compiled once: the chat reads every reply's links at each change.
const QRegularExpression &telegramPattern()
{
    static const QRegularExpression re(QStringLiteral(R"((https?://)?(t\.me|telegram\.me)/[^\s)\]"']+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &supportPattern()
{
    // The scheme is required here, and "/support" must come after its two slashes, so a host that
    // merely begins with "support" does not match by itself.
    static const QRegularExpression re(QStringLiteral(R"(https?://[^\s)\]"']*/support[^\s)\]"']*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
} // namespace

QString withoutTrailingPunctuation(QString found)
{
    static const QString trailing = QStringLiteral(".,;:!?)\"'");
    while (!found.isEmpty() && trailing.contains(found.back()))
        found.chop(1);
    return found;
}

std::optional<QString> firstRegexMatch(const QRegularExpression &re, const QString &text)
{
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
    // The lower-case copy serves only the scheme test; the result is cut from the original text,
    // since letter case in a path can matter.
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
    // Only the first match is tried: if its host is refused below, later links in the text are not
    // looked at.
    const std::optional<QString> found = firstRegexMatch(supportPattern(), text);
    if (!found) return std::nullopt;
    const std::optional<QUrl> url = httpsURL(*found);
    if (!url) return std::nullopt;
    // Only the service's own pages: a link in a chat reply must not lead elsewhere.
    const QString host = url->host().toLower();
    if (host == QLatin1String("t.me") || host.endsWith(QLatin1String(".t.me"))) return std::nullopt;
    for (const QString &allowed : serviceHosts) {
        // The dot before the suffix keeps to whole labels: for "example.org", "help.example.org"
        // passes and "myexample.org" does not. Empty entries are skipped, as they would leave a
        // bare dot as the suffix.
        const QString a = allowed.toLower();
        if (!a.isEmpty() && (host == a || host.endsWith(u'.' + a))) return url;
    }
    return std::nullopt;
}

std::optional<QUrl> telegramLink(const QString &text)
{
    const std::optional<QString> found = firstRegexMatch(telegramPattern(), text);
    if (!found) return std::nullopt;
    return httpsURL(*found);
}

} // namespace support
