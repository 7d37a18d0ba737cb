/*
 * Cuts outside text into a flat list of styled runs, and writes such a list out as Qt rich text or
 * as plain text. Both formatters split every line on its marks, so that an odd piece index means
 * "inside a pair of marks", and hand each innermost piece with its links to appendLinkified().
 * Links are offsets into that same piece, not into the whole message. The remaining functions
 * limit composer input by grapheme clusters.
 */
#include "support/chattext.h"

#include "support/chatlinks.h"

#include <QRegularExpression>

namespace support {

namespace {

// The alternatives are tried from left to right at a position, and the group names tell
// detectLinks() which prefix an address needs. A bare domain must end in one of the listed
// endings, so "file.txt" is no link. With Unicode properties on, \b counts Cyrillic letters as
// word characters, so "домexample.com" yields no link either.
QRegularExpression linkPattern()
{
    // Mail addresses first so that their domain is not taken for a web address.
    static const QRegularExpression re(
        QStringLiteral(R"((?<mail>[A-Z0-9._%+\-]+@[A-Z0-9\-]+(?:\.[A-Z0-9\-]+)*\.[A-Z]{2,})|)"
                       R"((?<scheme>\b(?:https?|ftp)://[^\s<>"]+)|)"
                       R"((?<www>\bwww\.[^\s<>"]+)|)"
                       R"((?<bare>\b[A-Z0-9](?:[A-Z0-9\-]*[A-Z0-9])?(?:\.[A-Z0-9](?:[A-Z0-9\-]*[A-Z0-9])?)*)"
                       R"(\.(?:com|net|org|ru|io|me|app|info|biz|su|dev|co|uk|de|eu|vpn|xyz|online|site|pro)\b)"
                       R"((?:/[^\s<>"]*)?))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

void addRun(QList<TextRun> &out, TextRun run)
{
    if (run.text.isEmpty() && !run.lineBreak) return;
    out.append(std::move(run));
}

// Splits `piece` into plain and link runs carrying the given styles.
void appendLinkified(QList<TextRun> &out, const QString &piece, const TextRun &style, const QList<DetectedLink> &links)
{
    // `cursor` only moves forward, so the links must be in ascending order and must not overlap.
    // In "see a.com now" the link starts at 4 with length 5, which gives runs of 4, 5 and 4
    // characters. An empty piece, as left by a mark at the start of a line, adds no run.
    qsizetype cursor = 0;
    for (const DetectedLink &l : links) {
        if (l.start > cursor) {
            TextRun plain = style;
            plain.text = piece.mid(cursor, l.start - cursor);
            addRun(out, plain);
        }
        TextRun link = style;
        link.text = piece.mid(l.start, l.length);
        link.link = l.url;
        addRun(out, link);
        cursor = l.start + l.length;
    }
    if (cursor < piece.size()) {
        TextRun plain = style;
        plain.text = piece.mid(cursor);
        addRun(out, plain);
    }
}

void appendLineBreak(QList<TextRun> &out)
{
    // The line feed is in the text as well as in the flag: plainText() can simply join the texts,
    // while toRichText() goes by the flag and writes a tag instead.
    TextRun br;
    br.text = QStringLiteral("\n");
    br.lineBreak = true;
    out.append(br);
}

} // namespace

QList<DetectedLink> detectLinks(const QString &text)
{
    QList<DetectedLink> links;
    QRegularExpressionMatchIterator it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString found = withoutTrailingPunctuation(m.captured(0));
        if (found.isEmpty()) continue;
        QString address = found;
        if (!m.captured(QStringLiteral("mail")).isEmpty())
            address = QStringLiteral("mailto:") + found;
        else if (m.captured(QStringLiteral("scheme")).isEmpty())
            address = QStringLiteral("https://") + found;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid()) continue;
        // The length is that of the trimmed text, not of the match, so punctuation cut from the
        // end falls into the plain run that follows.
        links.append({m.capturedStart(0), found.size(), url});
    }
    return links;
}

QList<TextRun> formatMessageText(const QString &text)
{
    QList<TextRun> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The double mark has to be split off before the single one, or each "**" would read as
        // two italic marks. "a **b** c" gives "a ", "b" and " c", and index 1 is the bold piece.
        // An unclosed "**" makes the rest of the line bold.
        const QStringList bolds = lines[i].split(QStringLiteral("**"));
        for (qsizetype j = 0; j < bolds.size(); ++j) {
            const QStringList italics = bolds[j].split(QLatin1Char('*'));
            for (qsizetype k = 0; k < italics.size(); ++k) {
                const QStringList codes = italics[k].split(QLatin1Char('`'));
                for (qsizetype m = 0; m < codes.size(); ++m) {
                    TextRun style;
                    // The three styles exclude one another, code before bold before italic: in
                    // "**a *b* c**" the "b" is bold only.
                    style.code = m % 2 == 1;
                    style.bold = !style.code && j % 2 == 1;
                    style.italic = !style.code && !style.bold && k % 2 == 1;
                    appendLinkified(out, codes[m], style, detectLinks(codes[m]));
                }
            }
        }
        // Breaks stand between lines, so the last line gets none. "a\n" splits into "a" and an
        // empty line and therefore still ends in a break.
        if (i + 1 < lines.size()) appendLineBreak(out);
    }
    return out;
}

QList<TextRun> formatFAQAnswer(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(R"((https?://[^\s]+|mailto:[^\s]+))"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QList<TextRun> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList pieces = lines[i].split(QStringLiteral("**"));
        for (qsizetype j = 0; j < pieces.size(); ++j) {
            QList<DetectedLink> links;
            QRegularExpressionMatchIterator it = re.globalMatch(pieces[j]);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const QUrl url(m.captured(0), QUrl::StrictMode);
                if (url.isValid()) links.append({m.capturedStart(0), m.capturedLength(0), url});
            }
            TextRun style;
            style.bold = j % 2 == 1;
            appendLinkified(out, pieces[j], style, links);
        }
        if (i + 1 < lines.size()) appendLineBreak(out);
    }
    return out;
}

QString toRichText(const QList<TextRun> &runs, const RichTextStyle &style)
{
    // Without pre-wrap, rich text would collapse repeated spaces into one.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const TextRun &run : runs) {
        if (run.lineBreak) {
            html += QStringLiteral("<br>");
            continue;
        }
        QString piece = run.text.toHtmlEscaped();
        if (run.link) {
            const QString href = QString::fromUtf8(run.link->toEncoded()).toHtmlEscaped();
            // One arg() call fills all the placeholders in a single pass. With chained calls, a
            // "%2" in the message or a "%20" in the encoded address could be taken for a
            // placeholder.
            piece = QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:%3\">%4</a>")
                        .arg(href, style.linkColor.name(),
                             style.underlineLinks ? QStringLiteral("underline") : QStringLiteral("none"), piece);
        }
        if (run.code)
            piece = QStringLiteral("<span style=\"font-family:monospace;background-color:%1\">%2</span>")
                        .arg(style.codeBackground.name(), piece);
        if (run.bold) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.italic) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

QString plainText(const QList<TextRun> &runs)
{
    QString text;
    for (const TextRun &run : runs)
        text += run.text;
    return text;
}

} // namespace support

#include <QTextBoundaryFinder>

namespace support {

QString leftGraphemes(const QString &text, int count)
{
    // Cutting at a cluster boundary keeps surrogate pairs and combining marks whole. For "e", a
    // combining accent and "x", a count of 1 returns the first two UTF-16 units. A text with fewer
    // clusters than `count` comes back unchanged.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count) return text.left(finder.position());
    }
    return text;
}

QString cleanComposerInput(const QString &text, int maxCharacters)
{
    static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
    // The limit applies before line feeds are collapsed, so the result can be shorter than the
    // limit: "\n\nabc" with a limit of 3 is cut to "\n\na", collapsed to "\na" and ends as "a".
    QString result = leftGraphemes(text, maxCharacters);
    if (result.contains(QLatin1Char('\n'))) {
        result.replace(blankLines, QStringLiteral("\n"));
        while (result.startsWith(QLatin1Char('\n')))
            result.remove(0, 1);
    }
    return result;
}

} // namespace support
