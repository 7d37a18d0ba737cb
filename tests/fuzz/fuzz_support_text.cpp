// Support replies as they are shown: the links found in them, the marks of a chat message and of
// an FAQ answer laid out as runs and as rich text, and the support and messenger links taken from
// a reply. The first byte picks the reader, the rest is the reply.

#include "fuzzinput.h"
#include "support/chatlinks.h"
#include "support/chattext.h"

#include <QRegularExpression>

namespace {

const QStringList kServiceHosts{QStringLiteral("v.example")};

void links(const QString &text)
{
    qsizetype end = 0;
    for (const support::DetectedLink &link : support::detectLinks(text)) {
        fuzz::check(link.start >= end && link.length > 0 && link.start + link.length <= text.size(),
                    "links lie inside the text, in order, without overlapping", text.toUtf8());
        end = link.start + link.length;
        const QString scheme = link.url.scheme();
        fuzz::check(link.url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                                           scheme == QLatin1String("mailto")),
                    "a link is a web or mail address", link.url.toEncoded());
    }
}

// Nothing of the text becomes markup: once the tags the layout writes are gone, no angle bracket
// is left.
void richText(const QList<support::TextRun> &runs, const QString &text)
{
    static const QRegularExpression tags(
        QStringLiteral("<span style=\"white-space:pre-wrap\">|<span style=\"font-family:monospace;background-color:#"
                       "[0-9a-f]{6}\">|</span>|<br>|<a href=\"[^\"<>]*\" style=\"color:#[0-9a-f]{6};text-"
                       "decoration:(underline|none)\">|</a>|</?b>|</?i>"));
    support::RichTextStyle style;
    style.linkColor = QColor(0x12, 0x34, 0x56);
    style.codeBackground = QColor(0xee, 0xee, 0xee);
    QString html = support::toRichText(runs, style);
    html.remove(tags);
    fuzz::check(!html.contains(QLatin1Char('<')) && !html.contains(QLatin1Char('>')),
                "the reply's text does not become markup", (text + QStringLiteral("\n") + html).toUtf8());
    for (const support::TextRun &run : runs)
        if (run.link) fuzz::check(run.link->isValid(), "a run's link is valid", run.link->toEncoded());
}

void replyLinks(const QString &text)
{
    if (const std::optional<QUrl> url = support::supportLink(text, kServiceHosts)) {
        const QString host = url->host();
        fuzz::check(url->scheme() == QLatin1String("https"), "a support link is https", url->toEncoded());
        fuzz::check(host == QLatin1String("v.example") || host.endsWith(QLatin1String(".v.example")),
                    "a support link is on the service's host", url->toEncoded());
        fuzz::check(url->path().contains(QLatin1String("/support"), Qt::CaseInsensitive), "a support link leads to the support page",
                    url->toEncoded());
    }
    if (const std::optional<QUrl> url = support::telegramLink(text))
        fuzz::check(url->isValid() && !url->host().isEmpty(), "a messenger link has a host", url->toEncoded());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const QString text = fuzz::text(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        links(text);
        break;
    case 1:
        richText(support::formatMessageText(text), text);
        break;
    case 2:
        richText(support::formatFAQAnswer(text), text);
        break;
    default:
        replyLinks(text);
        break;
    }
    return 0;
}
