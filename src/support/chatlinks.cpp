#include "support/chatlinks.h"

#include "ui/kit/supportlink.h"

namespace support {

namespace {
const QString kTelegramPattern = QStringLiteral(R"((https?://)?(t\.me|telegram\.me)/[^\s)\]"']+)");
} // namespace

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
    return ui::findSupportLink(text, serviceHosts);
}

std::optional<QUrl> telegramLink(const QString &text)
{
    const std::optional<QString> found = ui::firstRegexMatch(kTelegramPattern, text);
    if (!found) return std::nullopt;
    return httpsURL(*found);
}

} // namespace support
