// What a store keeps of its own changes against what the file holds: the shared store's refused
// edits against another process's newer writes, and a file the client cannot read.
#include "platform/defaults/keyvaluestore.h"
#include "platform/paths/paths.h"
#include "storefiles.h"
#include "testing/refusingdisk.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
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
    // The client reads the store before its retry (a reload), or retries first.
    for (const bool readFirst : {true, false}) {
        const char *when = readFirst ? "read, then retried" : "retried";
        QTest::addRow("%s, a key they wrote meanwhile", when)
            << readFirst << intValues({{"mine", 1}}) << "mine=2"
            << "theirs=7" << intValues({{"mine", 2}, {"theirs", 7}}) << QStringList();
        QTest::addRow("%s, a key they removed", when) << readFirst << intValues({{"mine", 1}, {"old", 1}}) << "mine=2"
                                                      << "-old" << intValues({{"mine", 2}}) << QStringList();
        QTest::addRow("%s, a key both wrote, theirs later", when) << readFirst << intValues({{"k", 1}}) << "k=2"
                                                                  << "k=3" << intValues({{"k", 3}}) << QStringList{"k"};
        QTest::addRow("%s, a key both added, theirs later", when)
            << readFirst << intValues({{"other", 1}}) << "k=2"
            << "k=3" << intValues({{"other", 1}, {"k", 3}}) << QStringList{"k"};
        QTest::addRow("%s, a key mine set, theirs removed later", when) << readFirst << intValues({{"k", 1}}) << "k=2"
                                                                        << "-k" << QVariantMap() << QStringList{"k"};
        QTest::addRow("%s, a removal of mine, they wrote another key", when)
            << readFirst << intValues({{"r", 1}}) << "-r"
            << "theirs=7" << intValues({{"theirs", 7}}) << QStringList();
        QTest::addRow("%s, a removal of mine, they wrote that key later", when)
            << readFirst << intValues({{"r", 1}}) << "-r"
            << "r=3" << intValues({{"r", 3}}) << QStringList{"r"};
        // Their value ends where mine was made against, but they wrote the key after my edit.
        QTest::addRow("%s, a key they set and set back later", when)
            << readFirst << intValues({{"k", 1}}) << "k=2"
            << "k=3 k=1" << intValues({{"k", 1}}) << QStringList{"k"};
        QTest::addRow("%s, a removal of mine, they set that key and set it back", when)
            << readFirst << intValues({{"r", 1}}) << "-r"
            << "r=3 r=1" << intValues({{"r", 1}}) << QStringList{"r"};
        QTest::addRow("%s, a key they set and set back, another key of mine", when)
            << readFirst << intValues({{"k", 1}, {"mine", 1}}) << "mine=2"
            << "k=3 k=1" << intValues({{"k", 1}, {"mine", 2}}) << QStringList();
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
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("group/group.defaults"));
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
        const QStringList lines = takeLog();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).contains(path) && lines.at(0).contains("cannot read"), qPrintable(lines.at(0)));
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(takeLog(), QStringList());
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

QTEST_GUILESS_MAIN(TestStoreMerge)
#include "tst_storemerge.moc"
