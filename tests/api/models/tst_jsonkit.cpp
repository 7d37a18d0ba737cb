// The rules every record relies on: the three cases absent / null / wrong kind, strict and lenient
// records, no conversion between JSON kinds, integer ranges, the text writer, canonical equality.

#include "api/models/equality.h"
#include "api/models/jsonreader.h"
#include "api/models/smartstatusconfig.h"
#include "api/models/supportconfig.h"
#include "modeltest.h"

#include <QTest>

using namespace api;
using modeltest::parse;

namespace {

// A nested record that is strict by itself. Placed inside Parent, it shows what happens to the
// outer record when an inner one is refused.
struct Child {
    std::optional<qint64> n;
    static std::optional<Child> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// One table serves both directions, decodeFields() and writeFields(), so a key is spelled in one
// place. It needs the complete struct for &Child::n, which is why the member functions are defined
// after it.
constexpr auto kChildFields = std::make_tuple(json::field("n", &Child::n));

std::optional<Child> Child::fromJson(const QJsonValue &value)
{
    // The mode is fixed to strict here and does not follow the mode of the outer record. {"n":"1"}
    // gives no Child at all; a lenient Parent then leaves the field empty, a strict one fails.
    return json::decodeFields<Child>(value, json::Mode::Strict, kChildFields);
}

void Child::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kChildFields);
}

// One record shape read under both rules; `count` has a default in the lenient reading and is
// required in the strict one.
struct Parent {
    std::optional<QString> name;
    std::optional<Child> child;
    std::optional<QList<qint64>> list;
    // Not an optional, so it is written in each encoding. That is why "count" appears in every
    // expected object below, with 7 where a lenient reading found nothing usable.
    qint64 count = 7;
};

// Fields are written in the order of this table, so the expected texts in strictAndLenient_data()
// must list name, child, list and count in the same order.
constexpr auto kParentFields =
    std::make_tuple(json::field("name", &Parent::name), json::field("child", &Parent::child),
                    json::field("list", &Parent::list), json::field("count", &Parent::count));

// The mode matters for reading alone, so a single encoder serves the results of both readings.
QByteArray encodeParent(const Parent &p)
{
    json::TextWriter out;
    json::writeFields(out, p, kParentFields);
    return out.take();
}

} // namespace

class TestJsonKit : public QObject {
    Q_OBJECT

private slots:
    void integers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("isInt64");
        // The value is compared only when a reading succeeds; rows that must fail put 0 here as a
        // filler.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("isInt32");

        QTest::newRow("zero") << QByteArray("0") << true << qint64(0) << true;
        QTest::newRow("negative") << QByteArray("-5") << true << qint64(-5) << true;
        // What counts is the numeric value and not the spelling: 1280.0 and 1.28e3 are both the
        // integer 1280, whereas 1.5 and 0.1 are refused and not cut to 1 and 0.
        QTest::newRow("whole with fraction part zero") << QByteArray("1280.0") << true << qint64(1280) << true;
        QTest::newRow("whole in exponent form") << QByteArray("1.28e3") << true << qint64(1280) << true;
        QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0) << false;
        QTest::newRow("small fraction near zero") << QByteArray("0.1") << false << qint64(0) << false;
        QTest::newRow("int32 max") << QByteArray("2147483647") << true << qint64(2147483647) << true;
        QTest::newRow("int32 min") << QByteArray("-2147483648") << true << qint64(-2147483648LL) << true;
        // One step past each 32-bit limit the wide reading still succeeds and the narrow one gives
        // nothing. A plain cast would wrap 2147483648 to -2147483648.
        QTest::newRow("int32 max + 1") << QByteArray("2147483648") << true << qint64(2147483648LL) << false;
        QTest::newRow("int32 min - 1") << QByteArray("-2147483649") << true << qint64(-2147483649LL) << false;
        // Cut to 32 bits this number would be 0, a believable wrong answer, so the range has to be
        // checked before narrowing.
        QTest::newRow("2^32") << QByteArray("4294967296") << true << qint64(4294967296LL) << false;
        // A double cannot hold this number; the nearest one is 9223372036854775808. The row passes
        // only if the digits reach the codec as an integer without a detour through double.
        QTest::newRow("int64 max exact") << QByteArray("9223372036854775807") << true
                                         << std::numeric_limits<qint64>::max() << false;
        QTest::newRow("int64 min exact") << QByteArray("-9223372036854775808") << true
                                         << std::numeric_limits<qint64>::min() << false;
        // This is 2 to the power 63, one more than qint64 can hold. It must be refused, not
        // clamped to the maximum.
        QTest::newRow("int64 max + 1") << QByteArray("9223372036854775808") << false << qint64(0) << false;
        QTest::newRow("huge") << QByteArray("1e300") << false << qint64(0) << false;
        QTest::newRow("digits in a string") << QByteArray("\"5\"") << false << qint64(0) << false;
        QTest::newRow("boolean") << QByteArray("true") << false << qint64(0) << false;
        QTest::newRow("array") << QByteArray("[1]") << false << qint64(0) << false;
        QTest::newRow("object") << QByteArray("{}") << false << qint64(0) << false;
    }

    void integers()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, isInt64);
        QFETCH(qint64, value);
        QFETCH(bool, isInt32);
        const auto wide = json::Codec<qint64>::read(parse(input));
        QCOMPARE(wide.has_value(), isInt64);
        // The value is looked at only where the row promises one, because an empty optional must
        // not be dereferenced.
        if (isInt64) QCOMPARE(*wide, value);
        const auto narrow = json::Codec<qint32>::read(parse(input));
        QCOMPARE(narrow.has_value(), isInt32);
        // The narrow result is widened before comparing, since QCOMPARE wants both sides of one
        // type and the column holds qint64.
        if (isInt32) QCOMPARE(qint64(*narrow), value);
    }

    void noConversionBetweenKinds_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("isBool");
        QTest::addColumn<bool>("isString");
        QTest::addColumn<bool>("isDouble");

        // Each input may be accepted by one codec at most. 1 and 0 are numbers and not booleans,
        // and "true" and "990" in quotes stay strings.
        QTest::newRow("1") << QByteArray("1") << false << false << true;
        QTest::newRow("0") << QByteArray("0") << false << false << true;
        QTest::newRow("\"true\"") << QByteArray("\"true\"") << false << true << false;
        QTest::newRow("\"990\"") << QByteArray("\"990\"") << false << true << false;
        QTest::newRow("false") << QByteArray("false") << true << false << false;
        QTest::newRow("990.5") << QByteArray("990.5") << false << false << true;
        // Null is refused by each of the three codecs. Treating it as absent is left to the code
        // that reads record fields.
        QTest::newRow("null") << QByteArray("null") << false << false << false;
    }

    void noConversionBetweenKinds()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, isBool);
        QFETCH(bool, isString);
        QFETCH(bool, isDouble);
        QCOMPARE(json::Codec<bool>::read(parse(input)).has_value(), isBool);
        QCOMPARE(json::Codec<QString>::read(parse(input)).has_value(), isString);
        QCOMPARE(json::Codec<double>::read(parse(input)).has_value(), isDouble);
    }

    // Columns: input, then what a lenient and a strict reading give ("fail" or the re-encoded JSON).
    void strictAndLenient_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("lenient");
        QTest::addColumn<QByteArray>("strict");

        // With no "count", the lenient reading keeps the default 7 and the strict one fails. The
        // other three fields are optional and may be missing in both.
        QTest::newRow("empty") << QByteArray("{}") << QByteArray(R"({"count":7})") << QByteArray("fail");
        QTest::newRow("null is absent") << QByteArray(R"({"name":null,"child":null,"count":1})")
                                        << QByteArray(R"({"count":1})") << QByteArray(R"({"count":1})");
        // The lenient reading drops just the damaged name and goes on to read count as 1; the
        // strict one gives up the whole record.
        QTest::newRow("wrong kind") << QByteArray(R"({"name":5,"count":1})") << QByteArray(R"({"count":1})")
                                    << QByteArray("fail");
        // Null means absent, so for the required "count" it acts like a missing key: default when
        // lenient, failure when strict.
        QTest::newRow("required null") << QByteArray(R"({"count":null})") << QByteArray(R"({"count":7})")
                                       << QByteArray("fail");
        QTest::newRow("default kept on wrong kind")
            << QByteArray(R"({"count":"3"})") << QByteArray(R"({"count":7})") << QByteArray("fail");
        // The damaged child vanishes as a whole from the lenient result, but its neighbours "name"
        // and "count" are kept.
        QTest::newRow("strict child damaged") << QByteArray(R"({"name":"a","child":{"n":"1"},"count":1})")
                                              << QByteArray(R"({"name":"a","count":1})") << QByteArray("fail");
        QTest::newRow("strict child not an object")
            << QByteArray(R"({"child":[],"count":1})") << QByteArray(R"({"count":1})") << QByteArray("fail");
        // Null inside the child is an absent field, which even a strict record allows. The child
        // itself stays present and is written as {}.
        QTest::newRow("child with null inside")
            << QByteArray(R"({"child":{"n":null},"count":1})") << QByteArray(R"({"child":{},"count":1})")
            << QByteArray(R"({"child":{},"count":1})");
        // A list is taken whole or not at all. The null element spoils it, and the valid 1 is not
        // kept as a shorter list.
        QTest::newRow("array with a null element")
            << QByteArray(R"({"list":[1,null],"count":1})") << QByteArray(R"({"count":1})") << QByteArray("fail");
        QTest::newRow("empty array stays present")
            << QByteArray(R"({"list":[],"count":1})") << QByteArray(R"({"list":[],"count":1})")
            << QByteArray(R"({"list":[],"count":1})");
        // Key matching is case-sensitive, so "Name" is just another unknown key; unknown keys do
        // not fail a strict reading either.
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"Name":"x","count":1,"extra":{}})")
                                              << QByteArray(R"({"count":1})") << QByteArray(R"({"count":1})");
        // Leniency covers the fields and not the record itself. Without an object at the top, both
        // modes fail and the default of 7 is not handed out.
        QTest::newRow("not an object") << QByteArray("[]") << QByteArray("fail") << QByteArray("fail");
        QTest::newRow("null record") << QByteArray("null") << QByteArray("fail") << QByteArray("fail");
    }

    void strictAndLenient()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, lenient);
        QFETCH(QByteArray, strict);
        // A failed QVERIFY or QCOMPARE returns from the lambda and not from the test, so the
        // strict check still runs after a failed lenient one and both get reported.
        const auto check = [&](json::Mode mode, const QByteArray &expected) {
            const auto parent = json::decodeFields<Parent>(parse(input), mode, kParentFields);
            // The word cannot be confused with a real result, because an encoded Parent begins
            // with a brace.
            if (expected == "fail") {
                QVERIFY(!parent);
                return;
            }
            QVERIFY(parent);
            QCOMPARE(encodeParent(*parent), expected);
        };
        check(json::Mode::Lenient, lenient);
        check(json::Mode::Strict, strict);
    }

    void writerStringsReadBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readBack");

        const QString cyrillic = QStringLiteral("Подписка активна");
        const QString emoji = QString::fromUtf8("ключ 🔑 готов");
        // Mixes the characters with short escapes (quote, backslash, newline, tab, return,
        // backspace, form feed), two control characters that have none, and a slash, which may
        // stand unescaped.
        const QString controls = QStringLiteral("a\"b\\c\nd\te\r\b\f") + QChar(0x01) + QChar(0x1F) + u'/';
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("cyrillic") << cyrillic << cyrillic;
        QTest::newRow("surrogate pair") << emoji << emoji;
        QTest::newRow("escapes and controls") << controls << controls;
        // Half a surrogate pair has no UTF-8 form. It must turn into the replacement character
        // U+FFFD, with the letters around it untouched, so that the written text remains valid.
        QTest::newRow("lone surrogate") << (QStringLiteral("x") + QChar(0xD800) + u'y')
                                        << (QStringLiteral("x") + QChar(0xFFFD) + u'y');
    }

    void writerStringsReadBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, readBack);
        json::TextWriter out;
        // The text is wrapped in an array because QJsonDocument does not accept a bare string at
        // the top level.
        out.beginArray();
        out.value(text);
        out.endArray();
        const QByteArray written = out.take();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(written, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.array().at(0).toString(), readBack);
    }

    void writerNumbersReadBack_data()
    {
        QTest::addColumn<double>("number");
        QTest::newRow("whole") << 990.0;
        QTest::newRow("half") << 1990.5;
        QTest::newRow("tenth") << 0.1;
        QTest::newRow("large") << 1e300;
        // The smallest positive double. Written with too few digits or in fixed notation it would
        // read back as zero or another number.
        QTest::newRow("tiny") << 5e-324;
        QTest::newRow("negative") << -273.15;
    }

    void writerNumbersReadBack()
    {
        QFETCH(double, number);
        const auto back = json::decode<QList<double>>(json::encode(QList<double>{number}));
        QVERIFY(back && back->size() == 1);
        // Compared with == on purpose: QCOMPARE on doubles allows a small relative difference and
        // would hide a lost last digit. On failure the re-encoded number is shown.
        QVERIFY2(back->at(0) == number, json::encode(*back).constData());
    }

    void integerExtremesReadBack()
    {
        // The two limits cannot both pass through a double unchanged, so this fails if either the
        // writer or the reader takes that route.
        const QList<qint64> values{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 0, -1};
        QCOMPARE(json::decode<QList<qint64>>(json::encode(values)), values);
    }

    void writerSeparators()
    {
        // Follows the comma rules through nested levels: none after a key or an opening bracket,
        // one between true, {} and 3, and one after the closed array before the next key. The
        // inner empty object must not disturb the state of the array around it.
        json::TextWriter out;
        out.beginObject();
        out.key(QLatin1StringView("a"));
        out.beginArray();
        out.value(true);
        out.beginObject();
        out.endObject();
        out.value(qint64(3));
        out.endArray();
        out.key(QStringLiteral("ключ \"q\""));
        out.value(QStringLiteral("v"));
        out.endObject();
        const QByteArray expected = "{\"a\":[true,{},3],\"ключ \\\"q\\\"\":\"v\"}";
        QCOMPARE(out.take(), expected);
    }

    void decodeRejectsBadDocuments()
    {
        QVERIFY(!json::decode<SupportConfig>("{"));
        QVERIFY(!json::decode<SupportConfig>("[]"));
        QVERIFY(!json::decode<SupportConfig>(""));
        // An empty object is accepted, so the three refusals above are due to the document itself
        // and not to missing settings.
        QVERIFY(json::decode<SupportConfig>("{}"));
    }

    void canonicalEquality()
    {
        const QString composed = QStringLiteral("caf\u00E9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        // QString compares code units, so the one-character é and the e followed by U+0301 are
        // different strings. If they were equal here, the checks below would prove nothing.
        QVERIFY(composed != decomposed);

        SupportQuickReply a{composed, composed, composed};
        SupportQuickReply b{decomposed, composed, decomposed};
        QVERIFY(a == b);
        // Canonical equality joins two spellings of the same letter but does not strip accents:
        // "cafe" is a different text. One differing field is enough to make the replies unequal.
        b.query = QStringLiteral("cafe");
        QVERIFY(!(a == b));

        // Dictionary keys that differ only in composition name the same host.
        SmartStatusConfig x, y;
        x.probeBypassPins = QMap<QString, QStringList>{{composed, {QStringLiteral("1.1.1.1")}}};
        y.probeBypassPins = QMap<QString, QStringList>{{decomposed, {QStringLiteral("1.1.1.1")}}};
        QVERIFY(x == y);
        // The keys still match canonically, so the difference has to be found in the list of
        // values.
        y.probeBypassPins = QMap<QString, QStringList>{{decomposed, {QStringLiteral("1.1.1.2")}}};
        QVERIFY(!(x == y));

        // Absent equals only absent; empty is a value.
        SmartStatusConfig empty, withEmptyText;
        // A null QString placed in the optional still makes it hold a value, so this is "empty
        // text" and not "no setting".
        withEmptyText.dpiProbeUpUrl = QString();
        QVERIFY(!(empty == withEmptyText));
        QVERIFY(empty == SmartStatusConfig{});
    }
};

// The macro defines main(), so this source has to be built as a program of its own, apart from the
// other test sources.
QTEST_GUILESS_MAIN(TestJsonKit)
#include "tst_jsonkit.moc"
