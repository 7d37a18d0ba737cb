#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace support {

// One piece of formatted text. Text is kept as the user or the service wrote it; the rich-text
// form escapes it before adding any markup, so nothing from outside becomes markup itself.
struct TextRun {
    QString text;
    bool bold = false;
    bool italic = false;
    bool code = false;
    std::optional<QUrl> link;
    bool lineBreak = false; // a run that stands for one line feed

    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// A web address, a mail address or a bare domain found in outside text.
struct DetectedLink {
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};
// Finds addresses the way a reader would: with or without a scheme ("https://", "www.", a bare
// domain with a known ending; those without one are taken as https), and mail addresses as
// "mailto:" links. Trailing punctuation stays
// outside the link. Phone numbers are left alone.
QList<DetectedLink> detectLinks(const QString &text);

// A chat message: "**" bold, "*" italic and the back quote code, each toggled within its line,
// marks removed; addresses become links.
QList<TextRun> formatMessageText(const QString &text);

// An FAQ answer: "**" bold within a line; addresses that start with "http://", "https://" or
// "mailto:" (lower case only) become links up to the next white space.
QList<TextRun> formatFAQAnswer(const QString &text);

struct RichTextStyle {
    QColor linkColor;
    QColor codeBackground; // code runs only
    bool underlineLinks = true;
};
// The runs as Qt rich text (for a Text item with textFormat RichText).
QString toRichText(const QList<TextRun> &runs, const RichTextStyle &style);

// The text as the user sees it, without marks (what the runs spell).
QString plainText(const QList<TextRun> &runs);

} // namespace support

namespace support {
// The composer's rules for what it holds: at most `maxCharacters` user-perceived characters, runs
// of line feeds collapsed to one and no line feed at the start.
QString cleanComposerInput(const QString &text, int maxCharacters);
// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leftGraphemes(const QString &text, int count);
} // namespace support
