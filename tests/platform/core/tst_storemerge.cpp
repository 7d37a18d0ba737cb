// What a store keeps of its own changes against what the file holds: the shared store's refused
// edits against another process's newer writes, and a file the client cannot read.
#include "platform/defaults/keyvaluestore.h"
#include "platform/defaults/storefile.h"
#include "platform/paths/paths.h"
#include "storefiles.h"
#include "testing/manualclock.h"
#include "testing/refusingdisk.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using platform::testing::NoReadOverride;

namespace {

// The store's log lines ("defaults: ...").
QStringList g_log;
std::mutex g_logLock;
void keepStoreLines(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const std::lock_guard lock(g_logLock);
    if (message.startsWith(QLatin1String("defaults:"))) g_log << message;
}

QStringList takeLog()
{
    const std::lock_guard lock(g_logLock);
    return std::exchange(g_log, {});
}

QVariantMap storeValues(const KeyValueStore &store)
{
    QVariantMap out;
    for (const QString &key : store.keys())
        out.insert(key, store.object(key));
    return out;
}

// "k=3" sets k to 3; "-k" removes k.
void edit(KeyValueStore &store, const QString &change)
{
    if (change.startsWith('-'))
        store.remove(change.mid(1));
    else
        store.setInt(change.section('=', 0, 0), change.section('=', 1).toLongLong());
}

QStringList peerArguments(const QString &path, const QString &change)
{
    if (change.startsWith('-')) return {path, "remove", change.mid(1)};
    return {path, "set", change.section('=', 0, 0), change.section('=', 1)};
}

QVariantMap intValues(const QList<std::pair<QString, int>> &entries)
{
    QVariantMap out;
    for (const auto &[key, value] : entries)
        out.insert(key, QVariant(qlonglong(value)));
    return out;
}

// This process's writes of files fail with ENOSPC while it lives; another process writes on.
class RefusedHere {
public:
    RefusedHere()
    {
        paths::WriteCalls calls;
        calls.write = [](int, const void *, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        paths::setWriteCallsForTests(calls);
    }
    ~RefusedHere() { lift(); }
    RefusedHere(const RefusedHere &) = delete;
    RefusedHere &operator=(const RefusedHere &) = delete;
    void lift() { paths::setWriteCallsForTests({}); }
};

} // namespace

class TestStoreMerge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qInstallMessageHandler(keepStoreLines); }
    void refusedEditMeetsAnotherProcess_data();
    void refusedEditMeetsAnotherProcess();
    void unreadableFileIsKept_data();
    void unreadableFileIsKept();
    void unreadableFileIsReadAgain_data();
    void unreadableFileIsReadAgain();
    void unreadableEditStandsUntilTheirWrite_data();
    void unreadableEditStandsUntilTheirWrite();
    void keptEditIsWrittenOnceTheFileReads_data();
    void keptEditIsWrittenOnceTheFileReads();
    void valueInPlaceOfAbsentGivesWay_data();
    void valueInPlaceOfAbsentGivesWay();
    void flappingFileIsToldOnceAMinute();
};

void TestStoreMerge::refusedEditMeetsAnotherProcess_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QVariantMap>("after");
    // Keys whose value the client showed and that another process's write then changed.
    QTest::addColumn<QStringList>("told");
    // The file as a writer that keeps no write marks left it.
    QTest::addColumn<bool>("unmarked");
    // The client reads the store before its retry (a reload), or retries first.
    for (const bool readFirst : {true, false}) {
        const char *when = readFirst ? "read, then retried" : "retried";
        QTest::addRow("%s, a key they wrote meanwhile", when)
            << readFirst << intValues({{"mine", 1}}) << "mine=2"
            << "theirs=7" << intValues({{"mine", 2}, {"theirs", 7}}) << QStringList() << false;
        QTest::addRow("%s, a key they removed", when) << readFirst << intValues({{"mine", 1}, {"old", 1}}) << "mine=2"
                                                      << "-old" << intValues({{"mine", 2}}) << QStringList() << false;
        QTest::addRow("%s, a key both wrote, theirs later", when)
            << readFirst << intValues({{"k", 1}}) << "k=2"
            << "k=3" << intValues({{"k", 3}}) << QStringList{"k"} << false;
        QTest::addRow("%s, a key both added, theirs later", when)
            << readFirst << intValues({{"other", 1}}) << "k=2"
            << "k=3" << intValues({{"other", 1}, {"k", 3}}) << QStringList{"k"} << false;
        QTest::addRow("%s, a key mine set, theirs removed later", when)
            << readFirst << intValues({{"k", 1}}) << "k=2"
            << "-k" << QVariantMap() << QStringList{"k"} << false;
        QTest::addRow("%s, a removal of mine, they wrote another key", when)
            << readFirst << intValues({{"r", 1}}) << "-r"
            << "theirs=7" << intValues({{"theirs", 7}}) << QStringList() << false;
        QTest::addRow("%s, a removal of mine, they wrote that key later", when)
            << readFirst << intValues({{"r", 1}}) << "-r"
            << "r=3" << intValues({{"r", 3}}) << QStringList{"r"} << false;
        // Their value ends where mine was made against, but they wrote the key after my edit.
        QTest::addRow("%s, a key they set and set back later", when)
            << readFirst << intValues({{"k", 1}}) << "k=2"
            << "k=3 k=1" << intValues({{"k", 1}}) << QStringList{"k"} << false;
        QTest::addRow("%s, a removal of mine, they set that key and set it back", when)
            << readFirst << intValues({{"r", 1}}) << "-r"
            << "r=3 r=1" << intValues({{"r", 1}}) << QStringList{"r"} << false;
        QTest::addRow("%s, a key they set and set back, another key of mine", when)
            << readFirst << intValues({{"k", 1}, {"mine", 1}}) << "mine=2"
            << "k=3 k=1" << intValues({{"k", 1}, {"mine", 2}}) << QStringList() << false;
        // A key with no write mark when the edit was made: their later write of it gives it one.
        QTest::addRow("%s, a file without marks, a key they set and set back later", when)
            << readFirst << intValues({{"k", 1}}) << "k=2"
            << "k=3 k=1" << intValues({{"k", 1}}) << QStringList{"k"} << true;
        QTest::addRow("%s, a key absent and unmarked, they set it and removed it later", when)
            << readFirst << intValues({{"other", 1}}) << "k=2"
            << "k=3 -k" << intValues({{"other", 1}}) << QStringList{"k"} << false;
    }
}

// The client's edit that the disk refused is an edit of one key against the value the file had:
// another process's later write of that key wins, and the client says the key changed; the keys it
// did not change are written as the file holds them, never from its older copy; an edit nobody
// overtook (a removal included) stays over every reload and reaches the file once the disk takes it.
void TestStoreMerge::refusedEditMeetsAnotherProcess()
{
    QFETCH(bool, readFirst);
    QFETCH(QVariantMap, before);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QVariantMap, after);
    QFETCH(QStringList, told);
    QFETCH(bool, unmarked);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("group/group.defaults"));
    if (unmarked) QVERIFY(paths::writeFileAtomically(path, defaults::serialized(before)));
    KeyValueStore client(path, KeyValueStore::Sharing::Shared);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        client.setInt(it.key(), it.value().toLongLong());
    QCOMPARE(fileValues(path), before);
    QSignalSpy changed(&client, &KeyValueStore::changed);

    RefusedHere disk;
    edit(client, mine);
    QCOMPARE(fileValues(path), before);
    QCOMPARE(changed.size(), 1);
    changed.clear();

    // Their writes, one process each, in order.
    for (const QString &change : theirs.split(u' ')) {
        QProcess other;
        other.start(VELMORA_BIN_PATH("/kvstore_peer"), peerArguments(path, change));
        QVERIFY(other.waitForFinished());
        QCOMPARE(other.exitCode(), 0);
    }
    if (readFirst) {
        // The client reads what the file now holds, its own edit over it where nobody overtook it.
        QCOMPARE(storeValues(client), after);
        // The disk still refuses: the file holds every value only when nothing of the client's is
        // left.
        QCOMPARE(client.flush(), !told.isEmpty());
        QCOMPARE(storeValues(client), after);
    }

    disk.lift();
    QVERIFY(client.flush());
    QCOMPARE(fileValues(path), after);
    QCOMPARE(storeValues(client), after);
    QCoreApplication::processEvents();
    QStringList keys;
    for (const QList<QVariant> &signal : std::as_const(changed))
        keys << signal.at(0).toString();
    QCOMPARE(keys, told);
}

void TestStoreMerge::unreadableFileIsKept_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("private") << false;
    QTest::newRow("shared") << true;
}

// A settings file the client cannot read (left by a run as another user) is never written over:
// the log says so once, the store runs on with its values in memory, and the file keeps every key.
// The quit (its flushes: the application's quit, the store's end) says once what it did not write.
void TestStoreMerge::unreadableFileIsKept()
{
    QFETCH(bool, shared);
    const auto sharing = shared ? KeyValueStore::Sharing::Shared : KeyValueStore::Sharing::Private;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/settings.defaults"));
    {
        KeyValueStore earlier(path, sharing);
        earlier.setValues({{"a", qlonglong(1)}, {"b", qlonglong(2)}});
        QVERIFY(earlier.flush());
    }
    const QByteArray content = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    takeLog();
    {
        const NoReadOverride notRoot;
        if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
        KeyValueStore store(path, sharing);
        for (int turn = 1; turn <= 3; ++turn) {
            store.setInt("a", 10 + turn);
            QCoreApplication::processEvents();
        }
        QVERIFY(!store.flush());
        QCOMPARE(store.intValue("a"), std::optional<qint64>(13));
        QCOMPARE(store.contains("b"), false);
        store.setInt("c", 1);
        QCOMPARE(store.object("c"), QVariant(qlonglong(1)));
        const QStringList lines = takeLog();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).contains(path) && lines.at(0).contains("cannot read"), qPrintable(lines.at(0)));
        QVERIFY(!store.flushAtEnd());
        QVERIFY(!store.flushAtEnd());
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    const QStringList lines = takeLog();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0) == "defaults: 2 changed values were not written to " + path + ": it could not be read",
             qPrintable(lines.at(0)));
}

void TestStoreMerge::unreadableFileIsReadAgain_data()
{
    QTest::addColumn<bool>("shared");
    // How the client comes to read the file again: its next change, a flush (a quit's), or a read
    // once the file was replaced.
    QTest::addColumn<QString>("then");
    for (const bool shared : {false, true}) {
        const char *sharing = shared ? "shared" : "private";
        QTest::addRow("%s, readable again, the next change", sharing) << shared << "change";
        QTest::addRow("%s, readable again, a flush", sharing) << shared << "flush";
        QTest::addRow("%s, replaced by a readable file, a read", sharing) << shared << "replaced";
    }
}

// A file the client could not read as it started (a disk that failed to give it) is read again
// once it can be: the values of the file show, the changes made meanwhile go over them (none
// dropped as another process's), the file gets them all, and the log says so once.
void TestStoreMerge::unreadableFileIsReadAgain()
{
    QFETCH(bool, shared);
    QFETCH(QString, then);
    const auto sharing = shared ? KeyValueStore::Sharing::Shared : KeyValueStore::Sharing::Private;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/settings.defaults"));
    {
        KeyValueStore earlier(path, sharing);
        earlier.setValues({{"a", qlonglong(1)}, {"b", qlonglong(2)}, {"gone", qlonglong(3)}});
        QVERIFY(earlier.flush());
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    takeLog();
    const NoReadOverride notRoot;
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    KeyValueStore store(path, sharing);
    QVERIFY(store.fileUnreadable());
    store.setInt("a", 11);
    store.setInt("mine", 4);
    store.remove("a");
    store.setInt("a", 12);
    QCoreApplication::processEvents();
    QVERIFY(!store.flush());
    QCOMPARE(storeValues(store), intValues({{"a", 12}, {"mine", 4}}));

    QVariantMap file = intValues({{"a", 1}, {"b", 2}, {"gone", 3}});
    if (then == "replaced") {
        // Another copy of the settings takes the unreadable one's place.
        const QString aside = dir.filePath(QStringLiteral("prefs/aside.defaults"));
        {
            KeyValueStore other(aside, sharing);
            other.setValues({{"b", qlonglong(5)}, {"gone", qlonglong(3)}});
            QVERIFY(other.flush());
        }
        QVERIFY(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) == 0);
        file = intValues({{"b", 5}, {"gone", 3}});
    } else {
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    }
    QSignalSpy changed(&store, &KeyValueStore::changed);
    if (then == "change") store.setInt("c", 5);
    if (then == "flush") QVERIFY(store.flush());
    QVariantMap expected = file;
    expected.insert("a", qlonglong(12));
    expected.insert("mine", qlonglong(4));
    if (then == "change") expected.insert("c", qlonglong(5));
    QCOMPARE(storeValues(store), expected);
    QVERIFY(!store.fileUnreadable());
    // A change now reaches the file as any change does, the others with it.
    store.setInt("later", 6);
    expected.insert("later", qlonglong(6));
    QTRY_COMPARE(fileValues(path), expected);
    QVERIFY(store.flush());
    QCOMPARE(fileValues(path), expected);
    // The keys the file brought are told (a later turn), the client's own are not.
    QCoreApplication::processEvents();
    QStringList told;
    for (const QList<QVariant> &signal : std::as_const(changed))
        told << signal.at(0).toString();
    told.sort();
    QCOMPARE(told, then == "change" ? (QStringList{"b", "c", "gone", "later"}) : (QStringList{"b", "gone", "later"}));

    const QStringList lines = takeLog();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains("cannot read"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(path) && lines.at(1).contains("read again") &&
                 lines.at(1).contains("2 values changed meanwhile"),
             qPrintable(lines.at(1)));
}

namespace {

// Runs kvstore_peer once for each of `changes` ("k=3 -k"), in order: another process's writes.
void theirWrites(const QString &path, const QString &changes)
{
    for (const QString &change : changes.split(u' ', Qt::SkipEmptyParts)) {
        QProcess other;
        other.start(VELMORA_BIN_PATH("/kvstore_peer"), peerArguments(path, change));
        QVERIFY(other.waitForFinished());
        QCOMPARE(other.exitCode(), 0);
    }
}

QStringList toldKeys(const QSignalSpy &changed)
{
    QStringList keys;
    for (const QList<QVariant> &signal : changed)
        keys << signal.at(0).toString();
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

void setReadable(const QString &path, bool readable)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), readable ? 0600 : 0) == 0);
}

// A store file at `path` holding `values`, written by an earlier run's store.
void earlierRun(const QString &path, KeyValueStore::Sharing sharing, const QVariantMap &values)
{
    KeyValueStore earlier(path, sharing);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        earlier.setInt(it.key(), it.value().toLongLong());
    QVERIFY(earlier.flush());
}

} // namespace

void TestStoreMerge::unreadableEditStandsUntilTheirWrite_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QVariantMap>("after");
    QTest::addColumn<QStringList>("told");
    // The file holds k=1, other=1; the client sets k=2 while it cannot read it.
    QTest::newRow("private, nobody else") << false << "" << intValues({{"k", 2}, {"other", 1}}) << QStringList{"other"};
    QTest::newRow("shared, nobody else") << true << "" << intValues({{"k", 2}, {"other", 1}}) << QStringList{"other"};
    QTest::newRow("shared, they write another key")
        << true << "x=7" << intValues({{"k", 2}, {"other", 1}, {"x", 7}}) << QStringList{"other"};
    QTest::newRow("shared, they write that key later")
        << true << "k=3" << intValues({{"k", 3}, {"other", 1}}) << QStringList{"k", "other"};
    QTest::newRow("shared, they set it and set it back later")
        << true << "k=3 k=1" << intValues({{"k", 1}, {"other", 1}}) << QStringList{"k", "other"};
    QTest::newRow("shared, they remove it later")
        << true << "-k" << intValues({{"other", 1}}) << QStringList{"k", "other"};
}

// An edit made while the file could not be read stands once it reads, also when the first write
// after that is refused: it is then an edit against what the file held as it read again, and only
// another process's later write of its key overtakes it.
void TestStoreMerge::unreadableEditStandsUntilTheirWrite()
{
    QFETCH(bool, shared);
    QFETCH(QString, theirs);
    QFETCH(QVariantMap, after);
    QFETCH(QStringList, told);
    const auto sharing = shared ? KeyValueStore::Sharing::Shared : KeyValueStore::Sharing::Private;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("group/group.defaults"));
    earlierRun(path, sharing, intValues({{"k", 1}, {"other", 1}}));
    setReadable(path, false);
    const NoReadOverride notRoot;
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    KeyValueStore client(path, sharing);
    QVERIFY(client.fileUnreadable());
    client.setInt("k", 2);
    QVERIFY(!client.flush());

    QSignalSpy changed(&client, &KeyValueStore::changed);
    RefusedHere disk;
    setReadable(path, true);
    QVERIFY(!client.flush());
    QCOMPARE(storeValues(client), intValues({{"k", 2}, {"other", 1}}));
    theirWrites(path, theirs);
    disk.lift();
    QVERIFY(client.flush());
    QCOMPARE(fileValues(path), after);
    QCOMPARE(storeValues(client), after);
    QCoreApplication::processEvents();
    QCOMPARE(toldKeys(changed), told);
}

void TestStoreMerge::keptEditIsWrittenOnceTheFileReads_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("private") << false;
    QTest::newRow("shared") << true;
}

// The changes made while the file could not be read reach it as soon as it reads again, with no
// later change, flush or read of the store's to bring them.
void TestStoreMerge::keptEditIsWrittenOnceTheFileReads()
{
    QFETCH(bool, shared);
    const auto sharing = shared ? KeyValueStore::Sharing::Shared : KeyValueStore::Sharing::Private;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/settings.defaults"));
    earlierRun(path, sharing, intValues({{"a", 1}, {"b", 2}}));
    setReadable(path, false);
    takeLog();
    const NoReadOverride notRoot;
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    KeyValueStore store(path, sharing);
    store.setInt("a", 11);
    store.setInt("mine", 4);
    QCoreApplication::processEvents();
    setReadable(path, true);
    QTRY_COMPARE(fileValues(path), intValues({{"a", 11}, {"b", 2}, {"mine", 4}}));
    const QStringList lines = takeLog();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains("cannot read"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains("2 values changed meanwhile"), qPrintable(lines.at(1)));
}

void TestStoreMerge::valueInPlaceOfAbsentGivesWay_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("private") << false;
    QTest::newRow("shared") << true;
}

// A value set only because its key was absent (a first-seen time, a default), made while the file
// could not be read, gives way to the file's value of that key once it reads, and is written where
// the file lacks it; a chosen change, made before or after it, stands. With the file read, such a
// value is written as any.
void TestStoreMerge::valueInPlaceOfAbsentGivesWay()
{
    QFETCH(bool, shared);
    const auto sharing = shared ? KeyValueStore::Sharing::Shared : KeyValueStore::Sharing::Private;
    constexpr auto absent = KeyValueStore::Origin::InPlaceOfAbsent;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/settings.defaults"));
    earlierRun(path, sharing, intValues({{"firstSeen", 100}, {"chosenFirst", 1}, {"chosenLater", 1}}));
    setReadable(path, false);
    const NoReadOverride notRoot;
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    KeyValueStore store(path, sharing);
    store.setValues({{"firstSeen", qlonglong(200)}, {"fresh", qlonglong(7)}}, absent);
    store.setInt("chosenFirst", 2);
    store.setValues({{"chosenFirst", qlonglong(3)}}, absent);
    store.setValues({{"chosenLater", qlonglong(3)}}, absent);
    store.setInt("chosenLater", 2);
    QCOMPARE(storeValues(store), intValues({{"firstSeen", 200}, {"fresh", 7}, {"chosenFirst", 3}, {"chosenLater", 2}}));

    QSignalSpy changed(&store, &KeyValueStore::changed);
    setReadable(path, true);
    QVERIFY(store.flush());
    const QVariantMap after = intValues({{"firstSeen", 100}, {"fresh", 7}, {"chosenFirst", 3}, {"chosenLater", 2}});
    QCOMPARE(fileValues(path), after);
    QCOMPARE(storeValues(store), after);
    QCoreApplication::processEvents();
    QCOMPARE(toldKeys(changed), QStringList{"firstSeen"});

    store.setValues({{"firstSeen", qlonglong(300)}}, absent);
    QVERIFY(store.flush());
    QCOMPARE(fileValues(path).value("firstSeen"), QVariant(qlonglong(300)));
}

// A file that flaps between unreadable and readable is told once of each a minute, however often
// it flaps, and loses none of the changes made meanwhile; a state the quiet minute kept untold is
// told once the minute is over.
void TestStoreMerge::flappingFileIsToldOnceAMinute()
{
    ManualClock clock;
    Clock::setShared(&clock);
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("group/group.defaults"));
    earlierRun(path, KeyValueStore::Sharing::Shared, intValues({{"theirs", 1}}));
    const NoReadOverride notRoot;
    setReadable(path, false);
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    setReadable(path, true);
    takeLog();
    KeyValueStore store(path, KeyValueStore::Sharing::Shared);
    const auto flap = [&](int n) {
        setReadable(path, false);
        store.setInt("n", n);
        setReadable(path, true);
        QVERIFY(store.flush());
    };
    const auto toldOnceEach = [] {
        const QStringList lines = takeLog();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains("cannot read"), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains("read again"), qPrintable(lines.at(1)));
    };
    for (int n = 1; n <= 10; ++n)
        flap(n);
    toldOnceEach();
    QCOMPARE(fileValues(path), intValues({{"theirs", 1}, {"n", 10}}));

    clock.advance(std::chrono::seconds(61));
    flap(11);
    toldOnceEach();

    // Unreadable again within the minute: told once it is over, while it still holds; so is a read
    // again within the minute of the last such line.
    const auto owedLine = [](const char *words) {
        QStringList owed;
        QTRY_VERIFY((owed += takeLog(), !owed.isEmpty()));
        QCOMPARE(owed.size(), 1);
        QVERIFY2(owed.at(0).contains(words), qPrintable(owed.at(0)));
    };
    setReadable(path, false);
    store.setInt("n", 12);
    QCOMPARE(takeLog(), QStringList());
    clock.advance(std::chrono::seconds(61));
    owedLine("cannot read");
    clock.advance(std::chrono::seconds(40));
    setReadable(path, true);
    QVERIFY(store.flush());
    QCOMPARE(takeLog().size(), 1);
    clock.advance(std::chrono::seconds(21));
    setReadable(path, false);
    store.setInt("n", 13);
    setReadable(path, true);
    QVERIFY(store.flush());
    QCOMPARE(takeLog().size(), 1);
    clock.advance(std::chrono::seconds(40));
    owedLine("read again");
    QCOMPARE(fileValues(path), intValues({{"theirs", 1}, {"n", 13}}));
}

QTEST_GUILESS_MAIN(TestStoreMerge)
#include "tst_storemerge.moc"
