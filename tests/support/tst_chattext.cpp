/*
 * Checks the functions that turn chat and FAQ text into styled runs, HTML and links, and those
 * that lay out wrapping rows, label times and group messages by day. Formatting goes from text to
 * a list of TextRun values, which sketch() folds into one readable string so that a table row can
 * state the expected result. The HTML and plain text forms are built from such runs too. The time
 * labels are given both the moment and "now" as arguments, so their results do not hang on the
 * wall clock.
 */
#include "support/chatlayout.h"
#include "support/chatlinks.h"
#include "support/chattext.h"

#include <QTest>

using namespace support;

namespace {

// A compact picture of runs: plain text as is, bold [b:..], italic [i:..], code [c:..],
// link [l:text|url], line break "/".
QString sketch(const QList<TextRun> &runs)
{
    QString out;
    for (const TextRun &r : runs) {
        // A line break is a run of its own; text or styles set on it would not show in the sketch.
        if (r.lineBreak) {
            out += QLatin1Char('/');
            continue;
        }
        // The link is innermost, and code, italic and bold wrap it in that order, so a run with
        // several styles has a single spelling. The two-argument arg() fills both places in one
        // pass, so a percent sequence in the message is not taken for a placeholder.
        QString piece = r.link ? QStringLiteral("[l:%1|%2]").arg(r.text, r.link->toString()) : r.text;
        if (r.code) piece = QStringLiteral("[c:") + piece + QLatin1Char(']');
        if (r.italic) piece = QStringLiteral("[i:") + piece + QLatin1Char(']');
        if (r.bold) piece = QStringLiteral("[b:") + piece + QLatin1Char(']');
        out += piece;
    }
    return out;
}

// A bare braced list has no type to stream into a test row, so this gives the rows a QList while
// keeping the short {w, h} notation.
QList<QSizeF> sizes(std::initializer_list<std::pair<double, double>> list)
{
    QList<QSizeF> out;
    for (const auto &[w, h] : list)
        out.append(QSizeF(w, h));
    return out;
}

} // namespace

// The optional width travels through a test data column, and the macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<double>)

class TestChatText : public QObject {
    Q_OBJECT
private slots:
    void messageFormatting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::newRow("plain") << "просто текст"
                               << "просто текст";
        QTest::newRow("bold") << "word **bold**"
                              << "word [b:bold]";
        QTest::newRow("italic plain bold") << "*it* plain **bo**"
                                           << "[i:it] plain [b:bo]";
        // Two asterisks open and close the bold; the third on either side neither adds italics nor
        // appears as text.
        QTest::newRow("three asterisks are bold only") << "***x***"
                                                       << "[b:x]";
        QTest::newRow("code") << "run `ls -la` now"
                              << "run [c:ls -la] now";
        // The opening mark has no partner, yet it turns bold on and is not shown. The bold ends
        // with the line, so "c" is plain.
        QTest::newRow("unmatched mark ends with its line") << "a **b\nc"
                                                           << "a [b:b]/c";
        QTest::newRow("empty line kept") << "a\n\nb"
                                         << "a//b";
        QTest::newRow("bold link") << "see **https://v.example/a**"
                                   << "see [b:[l:https://v.example/a|https://v.example/a]]";
        // The asterisk ends the address: the link stops at /a, "b" becomes italic, and "c" is
        // plain text outside the link.
        QTest::newRow("mark splits an address") << "https://v.example/a*b*c"
                                                << "[l:https://v.example/a|https://v.example/a][i:b]c";
        QTest::newRow("trailing full stop stays outside")
            << "Откройте https://v.example/help."
            << "Откройте [l:https://v.example/help|https://v.example/help].";
        QTest::newRow("bare domain and mail") << "velmora.com или help@velmora.com"
                                              << "[l:velmora.com|https://velmora.com] или "
                                                 "[l:help@velmora.com|mailto:help@velmora.com]";
        QTest::newRow("phone stays plain") << "+7 (495) 123-45-67"
                                           << "+7 (495) 123-45-67";
    }
    void messageFormatting()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QCOMPARE(sketch(formatMessageText(text)), runs);
    }

    void faqAnswerFormatting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::newRow("plain") << "answer"
                               << "answer";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("middle word bold") << "a **b** c"
                                          << "a [b:b] c";
        QTest::newRow("line starts with the mark") << "**b** c"
                                                   << "[b:b] c";
        QTest::newRow("single mark") << "a **b\nc"
                                     << "a [b:b]/c";
        // Unlike formatMessageText(), the FAQ formatter runs the address up to the blank, so the
        // full stop belongs to both the text and the target.
        QTest::newRow("full stop inside the link") << "https://v.example/x. y"
                                                   << "[l:https://v.example/x.|https://v.example/x.] y";
        // The FAQ formatter matches schemes in lower case only.
        QTest::newRow("capital scheme is not a link") << "HTTPS://v.example Mailto:a@b.c"
                                                      << "HTTPS://v.example Mailto:a@b.c";
        QTest::newRow("scheme alone") << "https:// x"
                                      << "https:// x";
        QTest::newRow("mail") << "mailto:help@v.example"
                              << "[l:mailto:help@v.example|mailto:help@v.example]";
        QTest::newRow("bold link") << "**https://v.example**"
                                   << "[b:[l:https://v.example|https://v.example]]";
        // Only the line feed breaks the line; the carriage return stays at the end of the run
        // before it.
        QTest::newRow("carriage return stays") << "a\r\nb"
                                               << "a\r/b";
    }
    void faqAnswerFormatting()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QCOMPARE(sketch(formatFAQAnswer(text)), runs);
    }

    void richTextEscapesOutsideTextBeforeMarkup()
    {
        RichTextStyle style{QColor("#0a84ff"), QColor("#4d4d4d")};
        const QString html = toRichText(formatMessageText("<img src=x> **<b>** https://v.example/?a=1&b=\"2\""), style);
        QVERIFY(!html.contains("<img"));
        QVERIFY(html.contains("&lt;img src=x&gt;"));
        // The outer tags come from the asterisks, the inner escaped ones from the message.
        // Escaping the finished HTML instead would have turned both pairs into visible text.
        QVERIFY(html.contains("<b>&lt;b&gt;</b>"));
        // The address ends before the quote, so the attribute closes right after b= and the quoted
        // 2 goes on as escaped text. The ampersand has to be escaped inside the attribute as well.
        QVERIFY2(html.contains("href=\"https://v.example/?a=1&amp;b=\""), qPrintable(html));
        QVERIFY(html.contains("&quot;2&quot;"));
        QVERIFY(html.contains("color:#0a84ff"));
        const QString code = toRichText(formatMessageText("`x`"), style);
        QVERIFY(code.contains("background-color:#4d4d4d"));
        QCOMPARE(plainText(formatMessageText("a **b**\n`c`")), QStringLiteral("a b\nc"));
    }

    void linkFinders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("telegram");
        QTest::addColumn<QString>("support");
        QTest::newRow("telegram with full stop") << "Пишите t.me/velmora_help."
                                                 << "https://t.me/velmora_help"
                                                 << "";
        // The scheme is recognised in any case, and plain http comes back as https.
        QTest::newRow("capital scheme") << "HTTP://t.me/x"
                                        << "https://t.me/x"
                                        << "";
        // The closing bracket is cut off and http becomes https; the host passes because it is the
        // one handed to supportLink() below.
        QTest::newRow("support page upgraded") << "(см. http://v.example/support/faq)"
                                               << ""
                                               << "https://v.example/support/faq";
        QTest::newRow("support on the short host") << "https://t.me/support"
                                                   << "https://t.me/support"
                                                   << "";
        QTest::newRow("support page elsewhere") << "https://evil.example/support"
                                                << ""
                                                << "";
        // A host that only ends with the service's name is another host; a subdomain is the service's.
        QTest::newRow("support on a look-alike host") << "https://xv.example/support"
                                                      << ""
                                                      << "";
        QTest::newRow("support on a subdomain") << "https://help.v.example/support"
                                                << ""
                                                << "https://help.v.example/support";
        QTest::newRow("no link") << "спасибо"
                                 << ""
                                 << "";
    }
    void linkFinders()
    {
        QFETCH(QString, text);
        QFETCH(QString, telegram);
        QFETCH(QString, support);
        // A finder without a result yields an empty QUrl here, so a single string column can state
        // either outcome.
        QCOMPARE(telegramLink(text).value_or(QUrl()).toString(), telegram);
        QCOMPARE(supportLink(text, {"v.example"}).value_or(QUrl()).toString(), support);
    }

    void firstRegexMatchTrimsTrailingMarks()
    {
        const auto first = [](const QString &pattern, const QString &text) {
            return firstRegexMatch(QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption), text);
        };
        QCOMPARE(first("a+", "xAAA"), std::optional<QString>("AAA"));
        // The pattern takes in all of "a.!"; cutting the trailing marks leaves "a".
        QCOMPARE(first("[a.!]+", "a.!"), std::optional<QString>("a"));
        // Nothing remains after the cut, and that counts as no match, not as an empty one.
        QCOMPARE(first("[.]+", "..."), std::nullopt);
        // An unclosed group makes the pattern invalid, which also ends as no match.
        QCOMPARE(first("(", "x"), std::nullopt);
    }

    // --- layout --------------------------------------------------------------------------------
    void flowLayout_data()
    {
        QTest::addColumn<QList<QSizeF>>("children");
        QTest::addColumn<std::optional<double>>("width");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QList<QPointF>>("points");
        using W = std::optional<double>;
        QTest::newRow("no children") << QList<QSizeF>() << W(200) << QSizeF(200, 0) << QList<QPointF>();
        QTest::newRow("no children, no width") << QList<QSizeF>() << W() << QSizeF(0, 0) << QList<QPointF>();
        // With the gap of 8 the third child would end at 100 + 8 + 100 + 8 + 100 = 316, beyond
        // 308, so it wraps. The second row starts at 20 + 8 = 28 and the height is 28 + 20 = 48.
        QTest::newRow("third wraps at 308") << sizes({{100, 20}, {100, 20}, {100, 20}}) << W(308) << QSizeF(308, 48)
                                            << QList<QPointF>{{0, 0}, {108, 0}, {0, 28}};
        // The same row ends at exactly 316, and a child that ends on the edge still fits.
        QTest::newRow("ending on the edge stays") << sizes({{100, 20}, {100, 20}, {100, 20}}) << W(316)
                                                  << QSizeF(316, 20) << QList<QPointF>{{0, 0}, {108, 0}, {216, 0}};
        // The first row is 30 tall from its second child, so the next starts at 30 + 8 = 38 and
        // the height is 38 + 20 = 58.
        QTest::newRow("rows as tall as their tallest") << sizes({{100, 20}, {100, 30}, {200, 20}}) << W(250)
                                                       << QSizeF(250, 58) << QList<QPointF>{{0, 0}, {108, 0}, {0, 38}};
        // A child wider than the row is placed anyway, with no empty row before it, and the
        // reported width stays at 300 instead of growing to 400.
        QTest::newRow("wide child stays first")
            << sizes({{400, 20}, {50, 20}}) << W(300) << QSizeF(300, 48) << QList<QPointF>{{0, 0}, {0, 28}};
        QTest::newRow("no width: one row") << sizes({{100, 20}, {100, 20}, {100, 20}}) << W() << QSizeF(316, 20)
                                           << QList<QPointF>{{0, 0}, {108, 0}, {216, 0}};
    }
    void flowLayout()
    {
        QFETCH(QList<QSizeF>, children);
        QFETCH(std::optional<double>, width);
        QFETCH(QSizeF, size);
        QFETCH(QList<QPointF>, points);
        QCOMPARE(flowSize(children, 8, width), size);
        // Without a width the children are placed within the width just measured. The row then
        // ends exactly on the edge, so the two functions must agree that this fits, or the last
        // child would wrap.
        QCOMPARE(flowPlacements(children, 8, QPointF(0, 0), width.value_or(size.width())), points);
        // Placement starts at the granted origin.
        if (!points.isEmpty())
            QCOMPARE(flowPlacements(children, 8, QPointF(5, 7), width.value_or(size.width())).first(), QPointF(5, 7));
    }

    void dayLabels()
    {
        // Five past midnight: 23:59 on the day before is only six minutes ago and still counts as
        // yesterday, because calendar days are compared and not hours.
        const QDateTime now(QDate(2026, 12, 12), QTime(0, 5), Qt::LocalTime);
        QCOMPARE(dayLabel(now, now), QStringLiteral("Сегодня"));
        QCOMPARE(dayLabel(QDateTime(QDate(2026, 12, 11), QTime(23, 59)), now), QStringLiteral("Вчера"));
        QCOMPARE(dayLabel(QDateTime(QDate(2026, 12, 11), QTime(0, 0)), now), QStringLiteral("Вчера"));
        // Only the start and the end are checked, which leaves room for different abbreviations of
        // the month.
        const QString older = dayLabel(QDateTime(QDate(2026, 12, 10), QTime(9, 0)), now);
        QVERIFY2(older.startsWith(QStringLiteral("10 дек")) && older.endsWith(QStringLiteral(" 2026")),
                 qPrintable(older));
        // Shortly before midnight it is today; after midnight the same moment is yesterday.
        const QDateTime late(QDate(2026, 12, 11), QTime(23, 58), Qt::LocalTime);
        // 23:58 plus 60 s is 23:59 on the same day; plus 180 s is 00:01 on the next.
        QCOMPARE(dayLabel(late, late.addSecs(60)), QStringLiteral("Сегодня"));
        QCOMPARE(dayLabel(late, late.addSecs(180)), QStringLiteral("Вчера"));
    }

    void relativeTimes_data()
    {
        // The age is in seconds before noon, and a negative one lies in the future.
        QTest::addColumn<int>("age");
        QTest::addColumn<QString>("label");
        QTest::newRow("30 s") << 30 << "Сейчас";
        QTest::newRow("future") << -120 << "Сейчас";
        // Minutes are rounded down: 3599 / 60 is 59.98 and shows as 59. One second more switches
        // to the clock time, 12:00 less an hour.
        QTest::newRow("59:59") << 3599 << "59 мин назад";
        QTest::newRow("one minute") << 60 << "1 мин назад";
        QTest::newRow("one hour") << 3600 << "11:00";
    }
    void relativeTimes()
    {
        QFETCH(int, age);
        QFETCH(QString, label);
        const QDateTime now(QDate(2026, 12, 12), QTime(12, 0), Qt::LocalTime);
        QCOMPARE(relativeTimeLabel(now.addSecs(-age), now), label);
    }

    void typingDotsPulseInTurn()
    {
        // The start is a multiple of 1.2 s, where the first dot is at its smallest, 0.5. It
        // reaches full size 0.6 s later, and each next dot peaks 0.2 s after the one before it, at
        // 0.8 and 1.0 s.
        const double t = 1.2 * 1'000'000; // p = 0 for the first dot
        QCOMPARE(typingDotScale(0, t), 0.5);
        QCOMPARE(typingDotScale(0, t + 0.6), 1.0);
        QCOMPARE(typingDotScale(1, t + 0.8), 1.0);
        QCOMPARE(typingDotScale(2, t + 1.0), 1.0);
    }

    void messagesAreGroupedByDay()
    {
        const QDateTime base(QDate(2026, 12, 10), QTime(10, 0), Qt::LocalTime);
        const Message a = Message::make(SenderRole::User, "a", base.addDays(2));
        const Message b = Message::make(SenderRole::User, "b", base);
        const Message c = Message::make(SenderRole::User, "c", base.addDays(1));
        const Message d = Message::make(SenderRole::User, "d", base); // same time as b, stored after it
        // The input runs 12, 10, 11, 10 December. The groups come out with the oldest day first,
        // and b stays before d although their times are equal, so the order within a day must be
        // stable.
        const QList<DayGroup> groups = groupByDay({a, b, c, d});
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups[0].day, QDate(2026, 12, 10));
        QCOMPARE(groups[0].messages, (QList<Message>{b, d}));
        QCOMPARE(groups[2].messages, QList<Message>{a});
    }
};

// A core application is enough here: QColor is a plain value type, and no window is opened.
QTEST_GUILESS_MAIN(TestChatText)
#include "tst_chattext.moc"
