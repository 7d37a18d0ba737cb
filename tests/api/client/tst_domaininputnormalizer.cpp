/*
 * Checks how DomainInputNormalizer turns what a user types or pastes into a bare ASCII host name,
 * and how it shows such a name again. The strict path, normalize(), cuts a link down to its host,
 * converts it to its xn-- form and rejects what is not a valid domain. The lenient path,
 * stripToHost(), makes text for display and validates nothing. Both rest on the Punycode coder,
 * which is tested by itself with the published samples and with malformed input. The tests are
 * table-driven and share no state.
 */
#include "api/client/domaininputnormalizer.h"

#include <QTest>

using api::DomainInputNormalizer;

namespace {
QString repeat(char c, int n)
{
    return QString(n, QLatin1Char(c));
}
} // namespace

class TestDomainInputNormalizer : public QObject {
    Q_OBJECT
private slots:
    void normalize_data();
    void normalize();
    void punycodeSamples_data();
    void punycodeSamples();
    void punycodeDecodeRejects_data();
    void punycodeDecodeRejects();
    void unicodeRoundTripAndDisplay();
};

void TestDomainInputNormalizer::normalize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("host"); // empty: rejected

    QTest::newRow("whole link") << "  HTTPS://www.Example.COM:8443/path/x?q=1#frag \n"
                                << "example.com";
    QTest::newRow("credentials") << "user:pa:ss@Example.org"
                                 << "example.org";
    // The credentials end at the last '@', so "a@b" is dropped whole and the host is what follows
    // it.
    QTest::newRow("last at wins") << "http://a@b@site.net/x"
                                  << "site.net";
    QTest::newRow("trailing dots") << "example.com..."
                                   << "example.com";
    QTest::newRow("www removed once") << "www.www.example.com"
                                      << "www.example.com";
    // The path is cut off before the host is checked for blanks, so a blank counts only inside the
    // host, as in the "blank inside" row.
    QTest::newRow("blank inside path ok") << "example.com/a b"
                                          << "example.com";
    // White space at the end of the host is trimmed once the path is gone, whereas a line break
    // inside a label rejects the input.
    QTest::newRow("tab after host") << "example.com\t/x"
                                    << "example.com";
    QTest::newRow("cyrillic") << "Пример.РФ"
                              << "xn--e1afmkfd.xn--p1ai";
    // The top label may hold digits and hyphens when it is an xn-- label; otherwise a digit
    // rejects it, as in "example.c0m".
    QTest::newRow("xn top label") << "example.xn--p1ai"
                                  << "example.xn--p1ai";
    QTest::newRow("https then http") << "https://http://example.com"
                                     << "example.com";
    QTest::newRow("http then https") << "http://https://example.com"
                                     << "";
    QTest::newRow("single label") << "localhost"
                                  << "";
    QTest::newRow("digit in top label") << "example.c0m"
                                        << "";
    QTest::newRow("one-letter top label") << "example.c"
                                          << "";
    QTest::newRow("numeric address") << "192.168.0.1"
                                     << "";
    QTest::newRow("leading hyphen") << "-example.com"
                                    << "";
    QTest::newRow("trailing hyphen") << "example-.com"
                                     << "";
    QTest::newRow("empty label") << "example..com"
                                 << "";
    QTest::newRow("blank inside") << "exa mple.com"
                                  << "";
    QTest::newRow("comma") << "example.com,other.com"
                           << "";
    QTest::newRow("underscore") << "ex_ample.com"
                                << "";
    QTest::newRow("line break in label") << "example\n.com"
                                         << "";
    QTest::newRow("empty") << "   "
                           << "";
    QTest::newRow("only scheme") << "https://"
                                 << "";

    QTest::newRow("63-char label") << repeat('a', 63) + ".com" << repeat('a', 63) + ".com";
    QTest::newRow("64-char label") << repeat('a', 64) + ".com"
                                   << "";
    // 63 + 1 + 63 + 1 + 63 + 1 + 57 + ".com"(4) = 253; one more character makes 254.
    const QString host253 =
        repeat('a', 63) + '.' + repeat('b', 63) + '.' + repeat('c', 63) + '.' + repeat('d', 57) + ".com";
    QTest::newRow("253-char host") << host253 << host253;
    QTest::newRow("254-char host") << "e" + host253 << "";
    // 600 characters after trimming are looked at (the path is cut off); 601 are rejected at once.
    QTest::newRow("600 characters") << "  example.com/" + repeat('x', 600 - 12) + "  "
                                    << "example.com";
    QTest::newRow("601 characters") << "example.com/" + repeat('x', 601 - 12) << "";
}

void TestDomainInputNormalizer::normalize()
{
    QFETCH(QString, input);
    QFETCH(QString, host);
    // A rejected input has no value and becomes the empty string, which is how the table marks it.
    QCOMPARE(DomainInputNormalizer::normalize(input).value_or(QString()), host);
}

void TestDomainInputNormalizer::punycodeSamples_data()
{
    QTest::addColumn<QString>("unicode");
    QTest::addColumn<QString>("encoded");
    // The samples of RFC 3492, section 7.1.
    QTest::newRow("A arabic") << QString::fromUtf8("ليهمابتكلموشعربي؟") << "egbpdaj6bu4bxfgehfvwxn";
    QTest::newRow("B chinese simplified") << QString::fromUtf8("他们为什么不说中文") << "ihqwcrb4cv8a8dqg056pqjye";
    QTest::newRow("C chinese traditional") << QString::fromUtf8("他們爲什麽不說中文") << "ihqwctvzc91f659drss3x8bo0yb";
    // The ASCII characters come first in their own order and case, then a hyphen, then the encoded
    // positions and values of the others.
    QTest::newRow("D czech") << QString::fromUtf8("Pročprostěnemluvíčesky") << "Proprostnemluvesky-uyb24dma41a";
    QTest::newRow("E hebrew") << QString::fromUtf8("למההםפשוטלאמדבריםעברית") << "4dbcagdahymbxekheh6e0a7fei0b";
    QTest::newRow("I russian") << QString::fromUtf8("почемужеонинеговорятпорусски")
                               << "b1abfaaepdrnnbgefbadotcwatmq2g4l";
    QTest::newRow("L japanese") << QString::fromUtf8("3年B組金八先生") << "3B-ww4c5e180e575a65lsy2b";
    QTest::newRow("M mixed") << QString::fromUtf8("安室奈美恵-with-SUPER-MONKEYS")
                             << "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n";
    QTest::newRow("N mixed") << QString::fromUtf8("Hello-Another-Way-それぞれの場所")
                             << "Hello-Another-Way--fc4qua05auwb3674vfr0b";
    QTest::newRow("Q") << QString::fromUtf8("パフィーdeルンバ") << "de-jg4avhby1noc0d";
    QTest::newRow("R") << QString::fromUtf8("そのスピードで") << "d9juau41awczczp";
    // With nothing to encode, the result is the text and the delimiter, hence the second hyphen at
    // the end.
    QTest::newRow("S ascii") << "-> $1.00 <-"
                             << "-> $1.00 <--";
}

void TestDomainInputNormalizer::punycodeSamples()
{
    QFETCH(QString, unicode);
    QFETCH(QString, encoded);
    QCOMPARE(DomainInputNormalizer::punycodeEncode(unicode).value_or("failed"), encoded);
    QCOMPARE(DomainInputNormalizer::punycodeDecode(encoded).value_or("failed"), unicode);
    // Punycode digits may be in either case, but the ASCII letters of the text are copied in the
    // case they have. Upper-casing the input therefore changes the letters of the result, and both
    // sides are lowered before they are compared.
    QCOMPARE(DomainInputNormalizer::punycodeDecode(encoded.toUpper()).value_or("failed").toLower(), unicode.toLower());
}

void TestDomainInputNormalizer::punycodeDecodeRejects_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::newRow("not a digit") << "abc-!!";
    QTest::newRow("non-ascii") << QString::fromUtf8("ä-abc");
    // The digit 9 stands for 35, the highest value, and so announces that another digit follows.
    // The text ends there, which leaves the number incomplete.
    QTest::newRow("unfinished number") << "abc-9";
    // The run of highest digits makes the decoded number grow past its integer range, which must
    // end in a refusal and not in a wrapped value.
    QTest::newRow("overflow") << "99999999999999999999";
    QTest::newRow("surrogate code point") << "ib9b"; // U+D800
}

void TestDomainInputNormalizer::punycodeDecodeRejects()
{
    QFETCH(QString, encoded);
    QVERIFY(!DomainInputNormalizer::punycodeDecode(encoded).has_value());
}

void TestDomainInputNormalizer::unicodeRoundTripAndDisplay()
{
    const QString ascii = DomainInputNormalizer::normalize(QString::fromUtf8("пример.рф")).value();
    QCOMPARE(DomainInputNormalizer::stripToHost(ascii), QString::fromUtf8("пример.рф"));
    QCOMPARE(DomainInputNormalizer::stripToHost(" HTTPS://www.xn--e1afmkfd.xn--p1ai/path?q "),
             QString::fromUtf8("пример.рф"));
    // Display keeps credentials, ports and fragments and does not validate.
    QCOMPARE(DomainInputNormalizer::stripToHost("http://u@Host.com:81#f"), QStringLiteral("u@host.com:81#f"));
    // Labels are converted one by one: the one that cannot be decoded stays as it is, its
    // neighbour is still decoded, and the case of the last is kept.
    QCOMPARE(DomainInputNormalizer::idnaToUnicode("xn--!!.xn--p1ai.Example"), QString::fromUtf8("xn--!!.рф.Example"));
    // idnaToASCII() does not lower the text, so a capital first letter gives another code than the
    // xn--e1afmkfd that normalize() gives for the same word. A caller that needs a comparable host
    // must go through normalize().
    QCOMPARE(DomainInputNormalizer::idnaToASCII(QString::fromUtf8("Mixed.Пример")).value(),
             QStringLiteral("Mixed.xn--r0a8biqsd"));
}

QTEST_GUILESS_MAIN(TestDomainInputNormalizer)
#include "tst_domaininputnormalizer.moc"
