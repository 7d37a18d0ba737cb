/*
 * Checks that a chat history survives being written to a key-value store as a JSON array and read
 * back, and that a missing or unusable one is replaced by a single welcome message. The tests go
 * in through SupportChatStorage or decodeMessages(), and most of them judge by what the store then
 * holds. Delayed saves run on a manual clock, so their order is fixed: schedule, advance the
 * clock, then look. The last test swaps the harness for a store on disk.
 */
#include "chatharness.h"
#include "testing/manualclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace support;
using namespace support::test;

namespace {
const QString kKey = QLatin1String(SupportChatStorage::kMessagesKey);

// The data column is a QByteArray, but streaming a bare string literal into a test row makes a
// QString, which would not match the column type.
QByteArray json(const char *text)
{
    return QByteArray(text);
}
} // namespace

Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestChatStorage : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsEveryFieldAndSubSecondDates()
    {
        ChatHarness h;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'765'500'000'123, Qt::UTC);
        // The dates are out of order, 0, +1 ms and -5 s, so an equal list after loading shows that
        // messages keep their stored order and are not sorted by date.
        const QList<Message> list{
            Message::make(SenderRole::User, QStringLiteral("Привет \"мир\"\n<b>"), when, MessageStatus::Pending),
            Message::make(SenderRole::Support, QStringLiteral("ошибка"), when.addMSecs(1), MessageStatus::Sent, true),
            Message::make(SenderRole::User, QStringLiteral("x"), when.addSecs(-5), MessageStatus::Failed),
        };
        h.storage->saveMessages(list);
        QCOMPARE(h.storage->loadMessages(), list);

        // The stored form: ids in upper case, dates as seconds since 2001 with a fraction.
        const QJsonObject first = QJsonDocument::fromJson(*h.defaults.bytesValue(kKey)).array().first().toObject();
        QCOMPARE(first.value("id").toString(), list[0].id.toString(QUuid::WithoutBraces).toUpper());
        // 1765500000.123 s since 1970 less the 978307200 s between 1970 and 2001 is 787192800.123.
        // QCOMPARE on doubles allows about one part in 10^12, here under a millisecond, so a lost
        // fraction would still fail.
        QCOMPARE(first.value("date").toDouble(), 787'192'800.123);
        QCOMPARE(first.value("role").toString(), QStringLiteral("user"));
        QCOMPARE(first.value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(first.value("isError").toBool(), false);
    }

    void decodingKeepsTheElementsThatRead_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("dropped");
        const char *good = R"({"id":"0F0E0D0C-0B0A-0908-0706-050403020100","role":"user","text":"a","date":1.5})";
        QTest::newRow("all good") << json(good) << 1 << 0;
        QTest::newRow("unknown role") << json(R"({"role":"admin","text":"a","date":1})") << 0 << 1;
        QTest::newRow("unknown status") << json(R"({"role":"user","text":"a","date":1,"status":"lost"})") << 0 << 1;
        QTest::newRow("missing text") << json(R"({"role":"user","date":1})") << 0 << 1;
        QTest::newRow("null text") << json(R"({"role":"user","text":null,"date":1})") << 0 << 1;
        QTest::newRow("date as string") << json(R"({"role":"user","text":"a","date":"1"})") << 0 << 1;
        // A missing id is filled in, but one that is present and unreadable drops the whole
        // element.
        QTest::newRow("id not a uuid") << json(R"({"id":"abc","role":"user","text":"a","date":1})") << 0 << 1;
        QTest::newRow("isError as number") << json(R"({"role":"user","text":"a","date":1,"isError":1})") << 0 << 1;
        QTest::newRow("not an object") << json(R"(5)") << 0 << 1;
        // Null counts as absent for the three optional keys, while a null text, a required key,
        // drops its element.
        QTest::newRow("null optionals")
            << json(R"({"id":null,"role":"support","text":"a","date":1,"status":null,"isError":null})") << 1 << 0;
    }
    void decodingKeepsTheElementsThatRead()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, kept);
        QFETCH(int, dropped);
        // The element under test sits between two good ones: they always survive.
        const QByteArray good = R"({"role":"support","text":"keep","date":0})";
        // For "unknown role" these are three elements of which two load: messages has 0 + 2
        // entries and dropped is 1. A bad element is skipped and counted, and unreadable stays
        // false because the array itself parsed.
        const DecodedMessages d = decodeMessages("[" + good + "," + stored + "," + good + "]");
        QCOMPARE(d.unreadable, false);
        QCOMPARE(d.messages.size(), kept + 2);
        QCOMPARE(d.dropped, dropped);
        QCOMPARE(d.messages.first().text, QStringLiteral("keep"));
        QCOMPARE(d.messages.last().text, QStringLiteral("keep"));
    }

    void absentOptionalKeysTakeTheirDefaults()
    {
        const QByteArray data = R"([{"role":"support","text":"a","date":10.25}])";
        const Message a = decodeMessages(data).messages.first();
        const Message b = decodeMessages(data).messages.first();
        QCOMPARE(a.status, MessageStatus::Sent);
        QCOMPARE(a.isError, false);
        QCOMPARE(a.date, dateFromReferenceSeconds(10.25));
        QVERIFY(!a.id.isNull());
        QVERIFY(a.id != b.id); // a fresh id on every load until saved
    }

    void unusableHistoryStartsAfreshWithTheWelcome_data()
    {
        // An empty optional leaves the key out of the store altogether, which is a different case
        // from a stored empty array.
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::newRow("nothing stored") << std::optional<QByteArray>();
        QTest::newRow("empty array") << std::optional<QByteArray>("[]");
        QTest::newRow("not json") << std::optional<QByteArray>("{{{");
        QTest::newRow("object") << std::optional<QByteArray>(R"({"role":"user"})");
        QTest::newRow("only bad elements") << std::optional<QByteArray>(R"([{"role":"admin","text":"a","date":1}])");
    }
    void unusableHistoryStartsAfreshWithTheWelcome()
    {
        QFETCH(std::optional<QByteArray>, stored);
        ChatHarness h;
        if (stored) h.defaults.setBytes(kKey, *stored);
        const QList<Message> loaded = h.storage->loadMessages();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().text, SupportChatStorage::welcomeText());
        QCOMPARE(loaded.first().role, SenderRole::Support);
        QCOMPARE(loaded.first().date, h.clock.now());
        // Loading has also written the welcome to the store, so its freshly made id is already
        // saved.
        QCOMPARE(h.stored(), loaded);
    }

    // The delay runs from the first call, and a later call only replaces the list to be written.
    // With calls at 0 and 200 ms the store is empty at 499 ms and holds the second list at 500 ms;
    // a delay restarted by each call would end at 700 ms.
    void coalescedSavesWriteTheLatestListOnce()
    {
        ChatHarness h;
        const QDateTime t = h.clock.now();
        const QList<Message> first{Message::make(SenderRole::User, "1", t)};
        const QList<Message> second{first.first(), Message::make(SenderRole::User, "2", t)};
        h.storage->saveMessagesDebounced(first);
        h.clock.advance(platform::Duration(200));
        h.storage->saveMessagesDebounced(second);
        QVERIFY(h.storage->savePending());
        h.clock.advance(platform::Duration(299));
        QVERIFY(!h.defaults.contains(kKey));
        h.clock.advance(platform::Duration(1)); // 0.5 s after the first call
        QCOMPARE(h.stored(), second);           // the current list, not the one of the first call
        QVERIFY(!h.storage->savePending());

        // A call 0.6 s after the first schedules a new write.
        h.clock.advance(platform::Duration(100));
        h.storage->saveMessagesDebounced(first);
        QVERIFY(h.storage->savePending());
        // The call at 600 ms starts a full delay of its own, so its write is due at 1100 ms.
        h.clock.advance(platform::Duration(500));
        QCOMPARE(h.stored(), first);
    }

    void anImmediateSaveCancelsThePendingCoalescedOne()
    {
        ChatHarness h;
        const QDateTime t = h.clock.now();
        const QList<Message> older{Message::make(SenderRole::User, "old", t)};
        const QList<Message> newer{Message::make(SenderRole::User, "new", t)};
        h.storage->saveMessagesDebounced(older);
        h.storage->saveMessages(newer);
        QVERIFY(!h.storage->savePending());
        // This is well past the 500 ms delay, so a surviving delayed write would have put the
        // older list back.
        h.clock.advance(platform::Duration(1000));
        QCOMPARE(h.stored(), newer);
    }

    void theRealStoreKeepsTheHistoryInAPrivateFile()
    {
        // The process id keeps test programs running at the same time apart, and a directory of
        // its own lets one call delete everything.
        const QString path = QDir::temp().filePath(
            QStringLiteral("velmora-chat-%1/standard.json").arg(QCoreApplication::applicationPid()));
        platform::ManualClock clock;
        const QList<Message> list{Message::make(SenderRole::User, "keep me", clock.now(), MessageStatus::Pending)};
        {
            // The block ends both objects before the file is opened again, so the second store
            // depends on what reached the disk.
            platform::KeyValueStore store(path);
            SupportChatStorage storage(store, clock, clock);
            storage.saveMessages(list);
        }
        platform::KeyValueStore reopened(path);
        SupportChatStorage storage(reopened, clock, clock);
        QCOMPARE(storage.loadMessages(), list);
        QCOMPARE(QFile(path).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QDir(QFileInfo(path).path()).removeRecursively();
    }
};

// The Q_OBJECT class is defined in this .cpp, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(TestChatStorage)
#include "tst_chatstorage.moc"
