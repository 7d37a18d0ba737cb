#include "platform/clock/clock.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "platform/paths/paths.h"
#include "platform/tasks/cancellation.h"
#include "testing/manualclock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {
// Stores `value` through the setter of its kind.
void put(KeyValueStore &store, const QString &key, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return store.setBool(key, value.toBool());
    case QMetaType::LongLong:
        return store.setInt(key, value.toLongLong());
    case QMetaType::Double:
        return store.setDouble(key, value.toDouble());
    case QMetaType::QString:
        return store.setString(key, value.toString());
    case QMetaType::QByteArray:
        return store.setBytes(key, value.toByteArray());
    case QMetaType::QDateTime:
        return store.setDate(key, value.toDateTime());
    case QMetaType::QVariantList:
        return store.setArray(key, value.toList());
    case QMetaType::QVariantMap:
        return store.setMap(key, value.toMap());
    default:
        qFatal("no setter for %s", value.typeName());
    }
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// A slow disk: each replacement of a private store's file waits before it starts until the test
// lets it pass, or `limit` at most.
class SlowDisk {
public:
    explicit SlowDisk(std::chrono::milliseconds limit) : m_limit(limit)
    {
        KeyValueStore::setReplacementHookForTests([this](const QString &) { pass(); });
    }
    ~SlowDisk()
    {
        letPass(1 << 30);
        KeyValueStore::setReplacementHookForTests({});
    }
    SlowDisk(const SlowDisk &) = delete;
    SlowDisk &operator=(const SlowDisk &) = delete;

    void letPass(int replacements)
    {
        const std::lock_guard lock(m_lock);
        m_permits += replacements;
        m_change.notify_all();
    }
    // True once `count` replacements have begun (at most 10 s).
    bool waitBegun(int count)
    {
        std::unique_lock lock(m_lock);
        return m_change.wait_for(lock, 10s, [&] { return m_begun >= count; });
    }
    int begun()
    {
        const std::lock_guard lock(m_lock);
        return m_begun;
    }
    int passed()
    {
        const std::lock_guard lock(m_lock);
        return m_passed;
    }

private:
    void pass()
    {
        std::unique_lock lock(m_lock);
        ++m_begun;
        m_change.notify_all();
        if (m_change.wait_for(lock, m_limit, [&] { return m_permits > 0; })) --m_permits;
        ++m_passed;
        m_change.notify_all();
    }

    const std::chrono::milliseconds m_limit;
    std::mutex m_lock;
    std::condition_variable m_change;
    int m_permits = 0;
    int m_begun = 0;
    int m_passed = 0;
};

// What the file at `path` holds now, read from a copy (a store opened over the file itself would
// share the values of this process's live stores over it).
template <typename Read> auto readFromCopy(const QString &path, Read read) -> decltype(read(KeyValueStore()))
{
    const QString copy = path + QStringLiteral(".copy");
    QFile::remove(copy);
    if (!QFile::copy(path, copy)) return {};
    const auto value = read(KeyValueStore(copy));
    QFile::remove(copy);
    return value;
}
std::optional<qint64> intInFile(const QString &path, const QString &key)
{
    return readFromCopy(path, [&](const KeyValueStore &store) { return store.intValue(key); });
}
QVariant inFile(const QString &path, const QString &key)
{
    return readFromCopy(path, [&](const KeyValueStore &store) { return store.object(key); });
}
QStringList keysInFile(const QString &path)
{
    return readFromCopy(path, [](const KeyValueStore &store) { return store.keys(); });
}
} // namespace

class TestPlatformCore : public QObject {
    Q_OBJECT
private slots:
    void storeKeepsKindsApart_data();
    void storeKeepsKindsApart();
    void storePersistsPrivately();
    void storeSetsDamagedFileAside_data();
    void storeSetsDamagedFileAside();
    void storeRemovesByPrefix();
    void storeWritesOnlyWhatChanges_data();
    void storeWritesOnlyWhatChanges();
    void storeReplacesItsFileOnceATurn();
    void storeTurnDoesNotWaitForTheDisk();
    void storeWritesTheNewestOfManyTurns();
    void storeHandsOverAndWaits_data();
    void storeHandsOverAndWaits();
    void storeWithoutALoopWritesAtOnce();
    void privateFolders();
    void replacedFileIsWholeAndPrivate_data();
    void replacedFileIsWholeAndPrivate();

    void manualClockFiresInDueOrder();
    void sleepForEndsOnTimeOrCancel();
    void withTimeoutCancelsTheLoserAndWaitsForIt();
    void withTimeoutHandsOnTheTasksException();
    void startTaskRunsOnALaterTurn();
    void startTaskLogsTheExceptionThatEndsIt();

    void notifyCenterChecksSendersWithoutBlocking();
    void hubDeliversOnMainThread();
    void hubDropsObserversOfDestroyedContexts();
};

void TestPlatformCore::storeKeepsKindsApart_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *k : {"bool", "int", "double", "string", "bytes", "date", "array", "map"})
        QTest::newRow(k) << QString::fromLatin1(k);
}

void TestPlatformCore::storeKeepsKindsApart()
{
    QFETCH(QString, kind);
    KeyValueStore store;
    const QString key = QStringLiteral("k");
    QVERIFY(!store.contains(key));
    if (kind == "bool") store.setBool(key, false);
    if (kind == "int") store.setInt(key, std::numeric_limits<qint64>::min());
    if (kind == "double") store.setDouble(key, 0.5);
    if (kind == "string") store.setString(key, QString());
    if (kind == "bytes") store.setBytes(key, QByteArray("\0\1", 2));
    if (kind == "date") store.setDate(key, QDateTime::fromSecsSinceEpoch(1, Qt::UTC));
    if (kind == "array") store.setStringArray(key, {"a"});
    if (kind == "map") store.setMap(key, {{"a", QVariant(true)}});
    QVERIFY(store.contains(key));
    // Exactly one reader answers; a stored false or empty string is not absent.
    QCOMPARE(store.boolValue(key).has_value(), kind == "bool");
    QCOMPARE(store.intValue(key).has_value(), kind == "int");
    QCOMPARE(store.doubleValue(key).has_value(), kind == "double");
    QCOMPARE(store.stringValue(key).has_value(), kind == "string");
    QCOMPARE(store.bytesValue(key).has_value(), kind == "bytes");
    QCOMPARE(store.dateValue(key).has_value(), kind == "date");
    QCOMPARE(store.arrayValue(key).has_value(), kind == "array");
    QCOMPARE(store.mapValue(key).has_value(), kind == "map");
}

void TestPlatformCore::storePersistsPrivately()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/prefs/standard.defaults";
    {
        KeyValueStore store(path);
        store.setInt("n", 42);
        store.setStringArray("list", {"x", "y"});
        store.setMap("m", {{"nested", QVariantList{QVariant(qlonglong(1)), QVariant("s")}}});
        store.setDate("d", QDateTime::fromMSecsSinceEpoch(1234567, Qt::UTC));
        // Every other kind, with the values a reader most easily gets wrong.
        store.setBool("b", false);
        store.setDouble("x", -0.5);
        store.setBytes("bytes", QByteArray("\0\1", 2));
        store.setString("empty", QString());
        store.setMap("none", {});
    }
    KeyValueStore again(path);
    QCOMPARE(again.boolValue("b"), std::optional<bool>(false));
    QCOMPARE(again.doubleValue("x"), std::optional<double>(-0.5));
    QCOMPARE(again.bytesValue("bytes"), std::optional<QByteArray>(QByteArray("\0\1", 2)));
    QCOMPARE(again.stringValue("empty"), std::optional<QString>(QString()));
    QCOMPARE(again.mapValue("none"), std::optional<QVariantMap>(QVariantMap()));
    QCOMPARE(again.intValue("n"), std::optional<qint64>(42));
    QCOMPARE(again.stringArrayValue("list"), std::optional<QStringList>({"x", "y"}));
    QCOMPARE(again.mapValue("m")->value("nested").toList().size(), 2);
    QCOMPARE(again.dateValue("d")->toMSecsSinceEpoch(), 1234567);
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(dir.path() + "/prefs"), mode_t(0700));
}

void TestPlatformCore::storeSetsDamagedFileAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a store") << QByteArray("not a store");
    // The right magic, then a list claiming two billion entries: without checks, parsing it asks
    // for tens of gigabytes before it finds the file too short.
    QByteArray huge;
    QDataStream out(&huge, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(0x564B5631) << quint32(1) << QStringLiteral("list") << quint32(QMetaType::QVariantList) << qint8(0)
        << quint32(0x7FFFFFF0);
    huge.append(700 - huge.size(), '\0');
    QTest::newRow("list count beyond the file") << huge;
    QTest::newRow("larger than any store") << QByteArray("VKV1").append(65 * 1024 * 1024, '\0');
}

void TestPlatformCore::storeSetsDamagedFileAside()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.defaults";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    KeyValueStore store(path);
    QVERIFY(store.keys().isEmpty());
    QVERIFY(QFile::exists(path + ".damaged"));
    store.setBool("ok", true);
    QCOMPARE(KeyValueStore(path).boolValue("ok"), std::optional<bool>(true));
}

void TestPlatformCore::storeRemovesByPrefix()
{
    KeyValueStore store;
    store.setInt("iosFixes.a", 1);
    store.setInt("iosFixes.b", 2);
    store.setInt("routing.a", 3);
    QStringList changed;
    connect(&store, &KeyValueStore::changed, this, [&](const QString &k) { changed << k; });
    store.removeWithPrefix("iosFixes.");
    QCOMPARE(store.keys(), QStringList{"routing.a"});
    changed.sort();
    QCOMPARE(changed, (QStringList{"iosFixes.a", "iosFixes.b"}));
}

// Writing the value a key holds (the same kind, the same stored form) writes nothing and reports
// nothing; anything that would read back otherwise is a change.
void TestPlatformCore::storeWritesOnlyWhatChanges_data()
{
    QTest::addColumn<QVariant>("held");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<bool>("writes");
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1234567, Qt::UTC);
    const QVariant one = QVariant::fromValue<qlonglong>(1);
    QTest::newRow("the same Boolean") << QVariant(true) << QVariant(true) << false;
    QTest::newRow("another Boolean") << QVariant(true) << QVariant(false) << true;
    QTest::newRow("the same integer") << one << one << false;
    QTest::newRow("an integer, then the double of its value") << one << QVariant(1.0) << true;
    QTest::newRow("zero, then minus zero") << QVariant(0.0) << QVariant(-0.0) << true;
    QTest::newRow("the same text") << QVariant("https://velmora.example") << QVariant("https://velmora.example")
                                   << false;
    QTest::newRow("no text, then empty text") << QVariant(QString()) << QVariant(QStringLiteral("")) << true;
    QTest::newRow("the same bytes") << QVariant(QByteArray("\0\1", 2)) << QVariant(QByteArray("\0\1", 2)) << false;
    QTest::newRow("the same date") << QVariant(instant) << QVariant(instant) << false;
    QTest::newRow("the same instant in another zone")
        << QVariant(instant) << QVariant(instant.toOffsetFromUtc(3600)) << true;
    QTest::newRow("the same array") << QVariant(QVariantList{one, "s"}) << QVariant(QVariantList{one, "s"}) << false;
    QTest::newRow("an array of integers, then of doubles")
        << QVariant(QVariantList{one}) << QVariant(QVariantList{1.0}) << true;
    QTest::newRow("the same map") << QVariant(QVariantMap{{"a", one}, {"b", QVariantList{true}}})
                                  << QVariant(QVariantMap{{"a", one}, {"b", QVariantList{true}}}) << false;
    QTest::newRow("a map with another key")
        << QVariant(QVariantMap{{"a", one}}) << QVariant(QVariantMap{{"b", one}}) << true;
}

void TestPlatformCore::storeWritesOnlyWhatChanges()
{
    QFETCH(QVariant, held);
    QFETCH(QVariant, written);
    QFETCH(bool, writes);
    QTemporaryDir dir;
    for (const auto sharing : {KeyValueStore::Sharing::Private, KeyValueStore::Sharing::Shared}) {
        const QString path = dir.filePath(sharing == KeyValueStore::Sharing::Shared ? "group.defaults" : "s.defaults");
        KeyValueStore store(path, sharing);
        put(store, "k", held);
        store.setValues({{"other", QVariant(true)}, {"k", held}});
        store.flush();
        const quint64 before = store.fileReplacements();
        QSignalSpy changed(&store, &KeyValueStore::changed);

        put(store, "k", written);
        store.setValues({{"other", QVariant(true)}, {"k", written}});
        QCoreApplication::processEvents();
        store.flush();
        QCOMPARE(store.fileReplacements() - before, quint64(writes ? 1 : 0));
        QCOMPARE(changed.size(), writes ? 1 : 0);
        QCOMPARE(store.object("k").typeId(), written.typeId());
        QCOMPARE(KeyValueStore(path, sharing).object("k"), written);
    }
}

// A private store replaces its file once at the end of a turn however many writes the turn made,
// shows every write at once, and loses none when it ends before the turn does. A shared store's
// write is in its file before the setter returns, for the other processes' next read.
void TestPlatformCore::storeReplacesItsFileOnceATurn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs/standard.defaults");
    {
        KeyValueStore store(path);
        QSignalSpy changed(&store, &KeyValueStore::changed);
        for (int i = 0; i < 200; ++i)
            store.setInt(QString::number(i), i);
        store.setValues({{"a", QVariant(true)}, {"b", QVariant(false)}});
        store.remove("0");
        store.removeWithPrefix("19");
        QCOMPARE(changed.size(), 200 + 2 + 1 + 11);
        QCOMPARE(store.intValue("150"), std::optional<qint64>(150));
        QVERIFY(!store.contains("0"));
        QCOMPARE(store.fileReplacements(), quint64(0));
        // The turn's end hands the values over without waiting: the writer replaces the file once
        // (waited for here without handing anything more over).
        QCoreApplication::processEvents();
        QTRY_COMPARE(store.fileReplacements(), quint64(1));
        store.flush();
        QCOMPARE(store.fileReplacements(), quint64(1));
        QCOMPARE(keysInFile(path).size(), 200 + 2 - 1 - 11);
        QCoreApplication::processEvents();
        store.flush();
        QCOMPARE(store.fileReplacements(), quint64(1));

        // Ended before its turn: the write is in the file all the same.
        store.setString("last", "kept");
    }
    QCOMPARE(KeyValueStore(path).stringValue("last"), std::optional<QString>("kept"));
    QCOMPARE(modeOf(path), mode_t(0600));

    const QString groupPath = dir.filePath("group/group.defaults");
    KeyValueStore group(groupPath, KeyValueStore::Sharing::Shared);
    group.setBool("shouldDisconnectVPN", true);
    QCOMPARE(group.fileReplacements(), quint64(1));
    QCOMPARE(KeyValueStore(groupPath, KeyValueStore::Sharing::Shared).boolValue("shouldDisconnectVPN"),
             std::optional<bool>(true));
}

// The window's thread hands the turn's values over and goes on while the disk is slow; flush()
// waits for the file.
void TestPlatformCore::storeTurnDoesNotWaitForTheDisk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs/standard.defaults");
    SlowDisk disk(10s);
    KeyValueStore store(path);
    store.setString("draft", "Здравствуйте");
    QElapsedTimer turn;
    turn.start();
    QCoreApplication::processEvents();
    const qint64 turnMs = turn.elapsed();
    QVERIFY(disk.waitBegun(1));
    // The turn is over and the replacement has not passed the slow disk yet.
    QCOMPARE(disk.passed(), 0);
    QCOMPARE(store.fileReplacements(), quint64(0));
    qInfo("a turn with a write took %lld ms while its replacement waited on the disk", qlonglong(turnMs));

    disk.letPass(1);
    store.flush();
    QCOMPARE(disk.passed(), 1);
    QCOMPARE(store.fileReplacements(), quint64(1));
    QCOMPARE(inFile(path, "draft"), QVariant("Здравствуйте"));
    QCOMPARE(modeOf(path), mode_t(0600));
}

// A chat's 50 turns, each writing, while the disk holds the first replacement: the newest values
// wait in place of the older ones, so the file gets the first turn's state and then the last one's,
// never an older one after a newer.
void TestPlatformCore::storeWritesTheNewestOfManyTurns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs/standard.defaults");
    SlowDisk disk(10s);
    KeyValueStore store(path);
    for (int turn = 1; turn <= 50; ++turn) {
        store.setInt("turn", turn);
        store.setString(QStringLiteral("message %1").arg(turn), QString(200, QChar(u'ы')));
        QCoreApplication::processEvents();
        if (turn == 1) QVERIFY(disk.waitBegun(1));
    }
    QCOMPARE(disk.begun(), 1);

    disk.letPass(1);
    QVERIFY(disk.waitBegun(2));
    QCOMPARE(intInFile(path, "turn"), std::optional<qint64>(1));
    disk.letPass(1);
    store.flush();
    QCOMPARE(intInFile(path, "turn"), std::optional<qint64>(50));
    QCOMPARE(store.fileReplacements(), quint64(2));
    QCOMPARE(disk.begun(), 2);
    const KeyValueStore again(path);
    QCOMPARE(again.keys().size(), 51);
}

void TestPlatformCore::storeHandsOverAndWaits_data()
{
    QTest::addColumn<QString>("end");
    for (const char *end : {"flush", "destroyed", "another store over the file"})
        QTest::newRow(end) << QString(end);
}

// However the store's writes are ended while one replacement is on the slow disk and another waits
// behind it, the file afterwards holds the last values.
void TestPlatformCore::storeHandsOverAndWaits()
{
    QFETCH(QString, end);
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs/standard.defaults");
    SlowDisk disk(10s);
    auto store = std::make_unique<KeyValueStore>(path);
    store->setInt("turn", 1);
    QCoreApplication::processEvents();
    QVERIFY(disk.waitBegun(1));
    store->setInt("turn", 2);
    QCoreApplication::processEvents();
    store->setInt("turn", 3);
    QCOMPARE(disk.begun(), 1);

    // The disk is done with its replacement 300 ms after the end has begun to wait for it.
    std::thread disk300ms([&] {
        std::this_thread::sleep_for(300ms);
        disk.letPass(1 << 20);
    });
    const auto joined = qScopeGuard([&] { disk300ms.join(); });

    if (end == "flush") {
        store->flush();
    } else if (end == "destroyed") {
        store.reset();
    } else {
        const KeyValueStore other(path);
        QCOMPARE(other.intValue("turn"), std::optional<qint64>(3));
    }
    QCOMPARE(intInFile(path, "turn"), std::optional<qint64>(3));
}

// On a thread with no event loop there is no end of a turn: the setter returns once the file
// holds the value.
void TestPlatformCore::storeWithoutALoopWritesAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs/standard.defaults");
    std::optional<qint64> inFile;
    QThread *worker = QThread::create([&] {
        KeyValueStore store(path);
        store.setInt("n", 7);
        inFile = intInFile(path, "n");
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(inFile, std::optional<qint64>(7));
}

void TestPlatformCore::privateFolders()
{
    for (const QString &p : {paths::applicationSupport(), paths::groupContainer(), paths::runtime(),
                             paths::preferences(), paths::cache()}) {
        QVERIFY2(QFileInfo(p).isDir(), qPrintable(p));
        QCOMPARE(modeOf(p), mode_t(0700));
    }
    QVERIFY(paths::runtime().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    // One spelling for every folder of the client's.
    QCOMPARE(paths::cache(), qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/velmora"));

    // Looking a folder up again leaves it untouched: an attribute change would wake whoever
    // watches it (the widget's command folder is watched, and each look-up woke the watcher
    // again). A folder that is not private is still narrowed, and that is seen.
    const QString folder = paths::groupContainer();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QVERIFY(::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_ATTRIB) >= 0);
    const auto attributeChanges = [fd] {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        return n > 0 ? int(n / ssize_t(sizeof(inotify_event))) : 0;
    };
    QCOMPARE(paths::groupContainer(), folder);
    QVERIFY(paths::ensurePrivateDir(folder));
    QCOMPARE(attributeChanges(), 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QCOMPARE(attributeChanges(), 1);
    QCOMPARE(paths::groupContainer(), folder);
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(attributeChanges(), 1);
}

void TestPlatformCore::replacedFileIsWholeAndPrivate_data()
{
    QTest::addColumn<bool>("synced");
    QTest::newRow("synced") << true;
    QTest::newRow("unsynced") << false;
}

// A replaced file holds the new content whole, readable by its owner only, with nothing left
// beside it; a write that cannot take the file's place leaves what was there and no temporary file.
void TestPlatformCore::replacedFileIsWholeAndPrivate()
{
    QFETCH(bool, synced);
    const paths::Durability durability = synced ? paths::Durability::Synced : paths::Durability::Unsynced;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old content, longer than the new") > 0);
    old.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

    QVERIFY(paths::writeFileAtomically(path, "{\"new\":1}", durability));
    QFile reread(path);
    QVERIFY(reread.open(QIODevice::ReadOnly));
    QCOMPARE(reread.readAll(), QByteArray("{\"new\":1}"));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});

    // A folder in the file's place: the rename fails.
    const QString taken = dir.filePath(QStringLiteral("taken"));
    QVERIFY(QDir().mkdir(taken));
    QVERIFY(QFile(taken + QStringLiteral("/inside")).open(QIODevice::WriteOnly));
    QVERIFY(!paths::writeFileAtomically(taken, "x", durability));
    QVERIFY(QFileInfo(taken).isDir());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("state.json"), QStringLiteral("taken")}));
    // A folder that is not there is made, private.
    QVERIFY(paths::writeFileAtomically(dir.filePath(QStringLiteral("missing/state.json")), "x", durability));
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("missing"))), mode_t(0700));
}

void TestPlatformCore::manualClockFiresInDueOrder()
{
    ManualClock clock;
    const QDateTime start = clock.now();
    QStringList fired;
    clock.schedule(300ms, [&] { fired << "c"; });
    clock.schedule(100ms, [&] {
        fired << "a";
        // Scheduled from inside a callback, due within the same advance.
        clock.schedule(0ms, [&] { fired << "a2"; });
    });
    const auto dropped = clock.schedule(200ms, [&] { fired << "never"; });
    clock.schedule(200ms, [&] { fired << "b@" + QString::number(start.msecsTo(clock.now())); });
    clock.cancel(dropped);
    clock.advance(250ms);
    QCOMPARE(fired, (QStringList{"a", "a2", "b@200"}));
    QCOMPARE(start.msecsTo(clock.now()), 250);
    clock.advance(50ms);
    QCOMPARE(fired.last(), QString("c"));
    QCOMPARE(clock.pendingTimers(), std::size_t(0));
}

void TestPlatformCore::sleepForEndsOnTimeOrCancel()
{
    ManualClock clock;
    std::optional<bool> slept;
    auto run = [&](CancellationToken token) -> QCoro::Task<> { slept = co_await sleepFor(10s, token, clock); };

    run({});
    clock.advance(9s);
    QVERIFY(!slept);
    clock.advance(1s);
    QCOMPARE(slept, std::optional<bool>(true));

    slept.reset();
    CancellationSource source;
    run(source.token());
    source.cancel();
    QTRY_COMPARE(slept, std::optional<bool>(false));
    QCOMPARE(clock.pendingTimers(), std::size_t(0));
    clock.advance(20s); // the cancelled timer must not resume anything

    slept.reset();
    run(source.token()); // already cancelled: ends at once
    QCOMPARE(slept, std::optional<bool>(false));

    // A polling loop: several sleeps end on time, then the next one is cancelled.
    CancellationSource poll;
    int wakeUps = 0;
    bool ended = false;
    auto loop = [&](CancellationToken token) -> QCoro::Task<> {
        while (co_await sleepFor(100ms, token, clock))
            ++wakeUps;
        ended = true;
    };
    loop(poll.token());
    clock.advance(300ms);
    QCOMPARE(wakeUps, 3);
    poll.cancel();
    QVERIFY(ended);
}

void TestPlatformCore::withTimeoutCancelsTheLoserAndWaitsForIt()
{
    ManualClock clock;
    bool sawCancel = false;
    std::function<QCoro::Task<int>(CancellationToken)> slow = [&](CancellationToken t) -> QCoro::Task<int> {
        const bool full = co_await sleepFor(60s, t, clock);
        sawCancel = !full;
        co_return 7;
    };
    std::optional<std::optional<int>> out;
    // Named closures: a coroutine lambda's captures must outlive its suspensions.
    auto awaitSlow = [&]() -> QCoro::Task<> { out = co_await withTimeout<int>(slow, 5s, clock); };
    awaitSlow();
    clock.advance(5s);
    QTRY_VERIFY(out.has_value());
    QVERIFY(sawCancel);
    QCOMPARE(*out, std::optional<int>());

    std::function<QCoro::Task<int>(CancellationToken)> quick = [&](CancellationToken t) -> QCoro::Task<int> {
        co_await sleepFor(1s, t, clock);
        co_return 3;
    };
    out.reset();
    auto awaitQuick = [&]() -> QCoro::Task<> { out = co_await withTimeout<int>(quick, 5s, clock); };
    awaitQuick();
    clock.advance(1s);
    QTRY_VERIFY(out.has_value());
    QCOMPARE(*out, std::optional<int>(3));
    QCOMPARE(clock.pendingTimers(), std::size_t(0));
}

void TestPlatformCore::withTimeoutHandsOnTheTasksException()
{
    // A task that fails must end the wait, in time with its exception and after the time-out
    // quietly; it must never leave the caller waiting.
    ManualClock clock;
    for (const bool failsLate : {false, true}) {
        std::function<QCoro::Task<int>(CancellationToken)> failing = [&](CancellationToken t) -> QCoro::Task<int> {
            co_await sleepFor(failsLate ? 60s : 1s, t, clock);
            throw std::runtime_error("task failed");
        };
        bool ended = false;
        bool threw = false;
        std::optional<int> value = 1;
        auto awaitFailing = [&]() -> QCoro::Task<> {
            try {
                value = co_await withTimeout<int>(failing, 5s, clock);
            } catch (const std::runtime_error &) {
                threw = true;
            }
            ended = true;
        };
        awaitFailing();
        clock.advance(5s);
        QTRY_VERIFY(ended);
        QCOMPARE(threw, !failsLate);
        QCOMPARE(value, failsLate ? std::optional<int>() : std::optional<int>(1));
        QCOMPARE(clock.pendingTimers(), std::size_t(0));
    }
}

void TestPlatformCore::startTaskRunsOnALaterTurn()
{
    int runs = 0;
    startTask(this, [&]() -> QCoro::Task<> {
        ++runs;
        co_return;
    });
    QCOMPARE(runs, 0);
    QTRY_COMPARE(runs, 1);

    auto *context = new QObject;
    startTask(context, [&]() -> QCoro::Task<> {
        ++runs;
        co_return;
    });
    delete context;
    QTest::qWait(20);
    QCOMPARE(runs, 1);
}

void TestPlatformCore::startTaskLogsTheExceptionThatEndsIt()
{
    struct Refusal {};
    bool resumed = false;
    // Thrown after a suspension, by a named task and by one named after its context.
    startTask(
        this,
        [&]() -> QCoro::Task<> {
            co_await sleepFor(0ms);
            resumed = true;
            throw std::runtime_error("no route");
        },
        "routing.apply");
    startTask(this, []() -> QCoro::Task<> {
        throw Refusal{};
        co_return;
    });
    QTest::ignoreMessage(QtWarningMsg, "task routing.apply ended with an exception: no route");
    QTest::ignoreMessage(QtWarningMsg, "task TestPlatformCore ended with an exception of type "
                                       "TestPlatformCore::startTaskLogsTheExceptionThatEndsIt()::Refusal");
    QTRY_VERIFY(resumed);
    QTest::qWait(20);
}

void TestPlatformCore::notifyCenterChecksSendersWithoutBlocking()
{
#if defined(__SANITIZE_THREAD__)
    // Qt's D-Bus connection thread hands its messages to this one under Qt's own locks, which the
    // sanitizer does not see (Qt is not instrumented): every exchange, and the connection's end at
    // the process's end, looks like a race. This test's own code runs on the main thread only.
    QSKIP("Qt's D-Bus thread is not instrumented");
#endif
    QList<std::pair<QString, std::function<void(std::optional<uint>)>>> asked;
    DBusDarwinNotifyCenter center([&](const QString &sender, std::function<void(std::optional<uint>)> answer) {
        asked.append({sender, answer});
    });
    QStringList heard;
    center.addObserver("n.a", [&] { heard << "a"; });
    center.addObserver("n.b", [&] { heard << "b"; });
    auto answerNext = [&](std::optional<uint> uid) {
        QVERIFY(!asked.isEmpty());
        asked.takeFirst().second(uid);
    };

    // A new sender's notifications wait for one check, then arrive in their order.
    center.received(":1.7", "n.a");
    center.received(":1.7", "n.b");
    QCOMPARE(asked.size(), 1);
    QVERIFY(heard.isEmpty());
    answerNext(getuid());
    QCOMPARE(heard, (QStringList{"a", "b"}));
    center.received(":1.7", "n.a");
    QVERIFY(asked.isEmpty());
    QCOMPARE(heard.size(), 3);

    // Another user's are dropped; a sender that has left the bus counts as ours.
    QTest::ignoreMessage(QtWarningMsg, "darwinnotify: dropped 1 notification(s) from another user");
    center.received(":1.8", "n.a");
    answerNext(getuid() + 1);
    center.received(":1.9", "n.b");
    answerNext(std::nullopt);
    QCOMPARE(heard, (QStringList{"a", "b", "a", "b"}));

    // The remembered senders are bounded: after as many newer ones, the first is asked again.
    for (int i = 0; i < DBusDarwinNotifyCenter::kMaxKnownSenders; ++i) {
        center.received(QStringLiteral(":2.%1").arg(i), "n.none");
        answerNext(getuid());
    }
    center.received(":1.7", "n.a");
    QCOMPARE(asked.size(), 1);
}

void TestPlatformCore::hubDeliversOnMainThread()
{
    auto &hub = NotificationHub::shared();
    QThread *deliveredOn = nullptr;
    QVariantMap got;
    const auto id = hub.observe("NetworkLost", this, [&](const QVariantMap &info) {
        deliveredOn = QThread::currentThread();
        got = info;
    });
    hub.post("NetworkLost", {{"k", 1}});
    QCOMPARE(deliveredOn, QThread::currentThread()); // synchronous on the main thread
    deliveredOn = nullptr;
    QThread *worker = QThread::create([&] { hub.post("NetworkLost", {{"k", 2}}); });
    worker->start();
    worker->wait();
    delete worker;
    QTRY_VERIFY(deliveredOn);
    QCOMPARE(deliveredOn, QThread::currentThread());
    QCOMPARE(got.value("k").toInt(), 2);
    hub.remove(id);
}

void TestPlatformCore::hubDropsObserversOfDestroyedContexts()
{
    auto &hub = NotificationHub::shared();
    int calls = 0;
    auto *context = new QObject;
    hub.observe("RefreshMainAPI", context, [&](const QVariantMap &) { ++calls; });
    NotificationHub::ObserverId self = 0;
    self = hub.observe("RefreshMainAPI", this, [&](const QVariantMap &) {
        ++calls;
        hub.remove(self); // removing itself while being delivered
    });
    hub.post("RefreshMainAPI");
    QCOMPARE(calls, 2);
    delete context;
    hub.post("RefreshMainAPI");
    QCOMPARE(calls, 2);
}

QTEST_GUILESS_MAIN(TestPlatformCore)
#include "tst_platformcore.moc"
