// Support chat settings, FAQ entries and the stored FAQ list.

#include "api/models/faqitem.h"
#include "api/models/supportconfig.h"
#include "modeltest.h"
#include "platform/defaults/keyvaluestore.h"

#include <QTest>

using namespace api;
using namespace modeltest;

// Covers three things: decoding with defaults, the colour of an FAQ icon, and the FAQ list on its
// way into the store and back. Decoding is stricter here than for the network profile: text is not
// taken for a boolean or a number.
class TestSupport : public QObject {
    Q_OBJECT

private slots:
    void supportConfig_data()
    {
        addColumns();
        // The result when nothing usable is given. ttl_seconds is missing on purpose of the
        // format: an unset time-out is not written, so it stays distinct from 0.
        const QByteArray defaults =
            R"({"quick_replies":[],"manage_subscription_button":true,"telegram_button":true,"operator_button":true})";
        row("empty", "{}", defaults);
        // The text "false" is not a boolean, so the button keeps its default of true.
        row("button as string", R"({"telegram_button":"false"})", defaults);
        row("button false", R"({"telegram_button":false})",
            R"({"quick_replies":[],"manage_subscription_button":true,"telegram_button":false,"operator_button":true})");
        // The first chip is valid, but the 5 beside it makes the whole list count as unusable.
        row("one non-object chip empties the list", R"({"quick_replies":[{"label":"A","query":"B"},5]})", defaults);
        // A missing id is taken from the label; a missing query becomes empty text.
        row("chip without id and query", R"({"quick_replies":[{"label":"A"}]})",
            R"({"quick_replies":[{"id":"A","label":"A","query":""}],"manage_subscription_button":true,"telegram_button":true,"operator_button":true})");
        row("chip id as number", R"({"quick_replies":[{"id":7,"label":"L","query":5}]})",
            R"({"quick_replies":[{"id":"L","label":"L","query":""}],"manage_subscription_button":true,"telegram_button":true,"operator_button":true})");
        // An empty id is still text and stays empty. FAQ items differ: there an empty id is
        // replaced by the question.
        row("empty id kept", R"({"quick_replies":[{"id":"","label":"L"}]})",
            R"({"quick_replies":[{"id":"","label":"L","query":""}],"manage_subscription_button":true,"telegram_button":true,"operator_button":true})");
        // Zero is a set value and is written out, while null for a button means the same as
        // leaving it out.
        row("zero time-out is set", R"({"ttl_seconds":0,"operator_button":null})",
            R"({"quick_replies":[],"manage_subscription_button":true,"telegram_button":true,"operator_button":true,"ttl_seconds":0})");
        row("negative time-out is set", R"({"ttl_seconds":-5})",
            R"({"quick_replies":[],"manage_subscription_button":true,"telegram_button":true,"operator_button":true,"ttl_seconds":-5})");
        // A fraction is dropped, not cut to 3600, so the time-out stays unset.
        row("fractional time-out", R"({"ttl_seconds":3600.5})", defaults);
        fails("array", "[]");
    }

    void supportConfig() { checkRow(reencoded<SupportConfig>); }

    void supportConfigEquality()
    {
        // Dereferences the result without a check, so each text passed in must be one that
        // decodes.
        const auto decode = [](const QByteArray &text) { return *SupportConfig::fromJson(parse(text)); };
        // Equality looks at the decoded values: spelling out a default equals leaving it out. An
        // unset time-out differs from 0, and the order of the chips counts.
        QVERIFY(decode("{}") == decode(R"({"quick_replies":[],"telegram_button":true})"));
        QVERIFY(!(decode("{}") == decode(R"({"ttl_seconds":0})")));
        QVERIFY(!(decode(R"({"quick_replies":[{"label":"a"},{"label":"b"}]})") ==
                  decode(R"({"quick_replies":[{"label":"b"},{"label":"a"}]})")));
    }

    void faqItem_data()
    {
        addColumns();
        // The question stands in for a missing id, and the next three rows expect the same for an
        // empty, numeric or null one. Icon and colour have fixed defaults.
        row("question and answer only", R"({"question":"Q","answer":"A"})",
            R"({"id":"Q","icon":"questionmark.circle.fill","question":"Q","answer":"A","icon_color":"gray"})");
        row("empty id", R"({"id":"","question":"Q"})",
            R"({"id":"Q","icon":"questionmark.circle.fill","question":"Q","answer":"","icon_color":"gray"})");
        row("numeric id", R"({"id":42,"question":"Q"})",
            R"({"id":"Q","icon":"questionmark.circle.fill","question":"Q","answer":"","icon_color":"gray"})");
        row("null id", R"({"id":null,"question":"Q"})",
            R"({"id":"Q","icon":"questionmark.circle.fill","question":"Q","answer":"","icon_color":"gray"})");
        // No field is required: even an empty object decodes, and its id is then the empty
        // question.
        row("neither id nor question", "{}",
            R"({"id":"","icon":"questionmark.circle.fill","question":"","answer":"","icon_color":"gray"})");
        // An empty icon is text and is kept; the default replaces only a missing value or one of
        // another kind, like the number given as colour.
        row("empty icon kept", R"({"id":"x","icon":"","icon_color":5})",
            R"({"id":"x","icon":"","question":"","answer":"","icon_color":"gray"})");
        // "3" is not read as the number 3. The priority is left out and the tier beside it
        // survives.
        row("priority as digits", R"({"id":"x","priority":"3","tier":"pro"})",
            R"({"id":"x","icon":"questionmark.circle.fill","question":"","answer":"","icon_color":"gray","tier":"pro"})");
        // The number spoils the whole tag list, so the key disappears. The next row keeps
        // "tags":[], because an empty list is not a missing one.
        row("tag list with a number", R"({"id":"x","tags":["a",1],"category":7})",
            R"({"id":"x","icon":"questionmark.circle.fill","question":"","answer":"","icon_color":"gray"})");
        // The colour name keeps its capital letter; case is ignored only when the name is turned
        // into a colour.
        row("everything",
            R"({"id":"x","icon":"i","icon_color":"Red","question":"Q","answer":"A","priority":-1,"tier":"t","category":"c","tags":[]})",
            R"({"id":"x","icon":"i","icon_color":"Red","question":"Q","answer":"A","priority":-1,"tier":"t","category":"c","tags":[]})");
        fails("number", "5");
        fails("null", "null");
    }

    void faqItem() { checkRow(reencoded<FAQItem>); }

    // Names match in any case. Unknown and empty ones fall back to the same gray as "gray" and
    // "grey".
    void iconColor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hex");
        QTest::newRow("yellow, any case") << "Yellow"
                                          << "#ffcc00";
        QTest::newRow("red upper case") << "RED"
                                        << "#ff3b30";
        QTest::newRow("gray") << "gray"
                              << "#8e8e93";
        QTest::newRow("grey") << "grey"
                              << "#8e8e93";
        QTest::newRow("pink") << "pink"
                              << "#8e8e93";
        QTest::newRow("empty") << ""
                               << "#8e8e93";
    }

    void iconColor()
    {
        QFETCH(QString, name);
        QFETCH(QString, hex);
        FAQItem item;
        item.iconColor = name;
        const RgbColor c = item.iconDisplayColor();
        // Turns a part between 0 and 1 into two hex digits: 0.8 * 255 is 204, written cc. Rounding
        // absorbs floating-point error, and the padding keeps 0 as "00", without which the text
        // would be too short.
        const auto byte = [](double v) { return QString::number(qRound(v * 255), 16).rightJustified(2, u'0'); };
        QCOMPARE(u'#' + byte(c.red) + byte(c.green) + byte(c.blue), hex);
        QCOMPARE(c.opacity, 1.0);
    }

    void storedList_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("ids");

        // Elements that are not objects are skipped one by one, and b is dropped for its empty
        // question, so one bad entry does not cost the rest.
        QTest::newRow("mixed elements")
            << QByteArray(R"([5,{"id":"a","question":"Q","answer":"A"},"x",{"id":"b","question":"","answer":"A"}])")
            << QStringList{"a"};
        // A single space is not empty, so the first entry stays and takes " " as its id. The
        // second goes because its answer is empty.
        QTest::newRow("white space counts as text")
            << QByteArray(R"([{"question":" ","answer":" "},{"question":"Q","answer":""}])") << QStringList{" "};
        // Entries that share an id both stay: loading does not remove duplicates.
        QTest::newRow("same question twice, server order")
            << QByteArray(R"([{"question":"Q","answer":"2","priority":2},{"question":"Q","answer":"1","priority":1}])")
            << QStringList{"Q", "Q"};
        // A lone object is not treated as a list of one.
        QTest::newRow("object instead of array") << QByteArray(R"({"question":"Q","answer":"A"})") << QStringList{};
        QTest::newRow("not JSON") << QByteArray("not json") << QStringList{};
        QTest::newRow("empty array") << QByteArray("[]") << QStringList{};
        QTest::newRow("no data") << QByteArray() << QStringList{};
    }

    void storedList()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, ids);
        platform::KeyValueStore store;
        // For the row without data nothing is stored, so the loader meets a missing key instead of
        // an empty value.
        if (!stored.isEmpty()) store.setBytes(QString::fromLatin1(kFAQItemsStorageKey), stored);
        QStringList read;
        for (const FAQItem &item : loadStoredFAQItems(store))
            read << item.id;
        QCOMPARE(read, ids);
    }

    // Takes a list through the store and back, then checks that storing nothing removes the key.
    void storingTheList()
    {
        platform::KeyValueStore store;
        const QString key = QString::fromLatin1(kFAQItemsStorageKey);
        // The Cyrillic text shows that characters outside ASCII survive the trip through bytes.
        const auto items = json::decode<QList<FAQItem>>(
            R"([{"id":"a","question":"Как?","answer":"Так.","tags":["x"]},{"question":"Q2","answer":"A2","priority":5}])");
        QVERIFY(items);

        storeFAQItems(store, items);
        const QList<FAQItem> back = loadStoredFAQItems(store);
        QCOMPARE(back.size(), 2);
        // Compares the encoded objects, so the tags of the first item and the priority of the
        // second are covered too.
        QCOMPARE(encodedObject(back.at(0)), encodedObject(items->at(0)));
        QCOMPARE(encodedObject(back.at(1)), encodedObject(items->at(1)));

        storeFAQItems(store, QList<FAQItem>{});
        QVERIFY(!store.contains(key));
        // Fills the key again before the next step. Without this, the last check would pass on the
        // earlier removal alone.
        storeFAQItems(store, items);
        storeFAQItems(store, std::nullopt);
        QVERIFY(!store.contains(key));
    }
};

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
