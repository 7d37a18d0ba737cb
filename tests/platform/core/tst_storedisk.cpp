#include "platform/defaults/filewriter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/profilestore.h"
#include "platform/paths/paths.h"
#include "storefiles.h"
#include "testing/refusingdisk.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace platform;
using platform::testing::RefusingDisk;

namespace {

// The store's log lines ("defaults: ..."), from whatever thread logs them.
class StoreLog {
public:
    StoreLog()
    {
        const std::lock_guard lock(s_lock);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&StoreLog::handle);
    }
    ~StoreLog() { qInstallMessageHandler(s_previous); }
    StoreLog(const StoreLog &) = delete;
    StoreLog &operator=(const StoreLog &) = delete;

    static QStringList lines()
    {
        const std::lock_guard lock(s_lock);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler previous = nullptr;
        {
            const std::lock_guard lock(s_lock);
            if (message.startsWith(QLatin1String("defaults:"))) s_lines << message;
            previous = s_previous;
        }
        if (previous) previous(type, context, message);
    }

    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// The files and folders in `folder` but `except`: what a write left beside its file.
QStringList leftovers(const QString &folder, const QString &except)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(except);
    names.removeAll(except + QStringLiteral(".lock"));
    return names;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// The system calls a write makes, as this test plays them: each one recorded ('w' a write, 's' a
// sync, 'c' the close, 'r' the rename), and the call `g_refusedCall` refused with `g_refusal` while
// that is set.
std::atomic<int> g_refusal{0};
std::atomic<char> g_refusedCall{'w'};
std::mutex g_callsLock;
QByteArray g_calls;

// Records `call`; true when the disk refuses it (errno set).
bool refused(char call)
{
    {
        const std::lock_guard lock(g_callsLock);
        g_calls += call;
    }
    const int refusal = g_refusal.load();
    if (refusal == 0 || g_refusedCall.load() != call) return false;
    errno = refusal;
    return true;
}

QByteArray takeCalls()
{
    const std::lock_guard lock(g_callsLock);
    return std::exchange(g_calls, {});
}

class PlayedDisk {
public:
    PlayedDisk()
    {
        takeCalls();
        paths::WriteCalls calls;
        calls.write = [](int fd, const void *data, size_t size) -> ssize_t {
            return refused('w') ? -1 : ::write(fd, data, size);
        };
        calls.fsync = [](int fd) { return refused('s') ? -1 : ::fsync(fd); };
        calls.close = [](int fd) {
            const int closed = ::close(fd);
            return refused('c') ? -1 : closed;
        };
        calls.rename = [](const char *from, const char *to) { return refused('r') ? -1 : ::rename(from, to); };
        paths::setWriteCallsForTests(calls);
    }
    ~PlayedDisk()
    {
        g_refusal = 0;
        g_refusedCall = 'w';
        paths::setWriteCallsForTests({});
    }
    PlayedDisk(const PlayedDisk &) = delete;
    PlayedDisk &operator=(const PlayedDisk &) = delete;
};

KeyValueStore::Sharing sharingOf(bool shared)
{
    return shared ? KeyValueStore::Sharing::Shared : KeyValueStore::Sharing::Private;
}

QString storePath(const QTemporaryDir &dir, bool shared)
{
    return dir.filePath(shared ? QStringLiteral("group/group.defaults") : QStringLiteral("prefs/standard.defaults"));
}

// Runs the application's event loop until it is asked to quit, as "Выйти" and SIGTERM ask it.
void quitApplication()
{
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace

class TestStoreDisk : public QObject {
    Q_OBJECT
private slots:
    void refusedWriteLeavesTheOldFileWhole_data();
    void refusedWriteLeavesTheOldFileWhole();
    void writeReportsTheCallThatFailed_data();
    void writeReportsTheCallThatFailed();
    void storeKeepsWhatTheDiskRefused_data();
    void storeKeepsWhatTheDiskRefused();
    void storeNamesWhyItsWritesFail_data();
    void storeNamesWhyItsWritesFail();
    void quitOnAnotherThreadWritesTheChanges_data();
    void quitOnAnotherThreadWritesTheChanges();
    void replacementIsSyncedBeforeItsRename();
    void sharedStoreJudgesOnTheFile();
    void sharedStoreKeepsWhatItCouldNotWriteOverOthers();
    void quitWritesWhatTheTurnLeft();
    void applicationEndWritesAStoreNeverDestroyed();
    void privateStoresOverOneFileShareTheirValues();
    void storeOnAThreadWhoseLoopEnds();
    void changeAfterRecoveryWaitsNoGrownPause();
};

void TestStoreDisk::refusedWriteLeavesTheOldFileWhole_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    for (const char *writer : {"synced", "unsynced", "profiles"}) {
        // Below the size a file's buffer holds, at it, cut in the middle, and far above.
        QTest::addRow("%s, 1000 B", writer) << QString(writer) << 1000 << 0;
        QTest::addRow("%s, 16000 B", writer) << QString(writer) << 16000 << 0;
        QTest::addRow("%s, 16000 B, room for 4096", writer) << QString(writer) << 16000 << 4096;
        QTest::addRow("%s, 300000 B", writer) << QString(writer) << 300000 << 0;
    }
}

// A write the disk does not take whole reports failure, and the file keeps its old content whole,
// with nothing left beside it: for a small file as for a large one.
void TestStoreDisk::refusedWriteLeavesTheOldFileWhole()
{
    QFETCH(QString, writer);
    QFETCH(int, size);
    QFETCH(int, limit);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/state.json");
    netext::ProfileStore profiles(path);
    const auto write = [&](const QByteArray &data) {
        if (writer == "profiles") {
            netext::StoredProfile profile;
            profile.localizedDescription = QString::fromLatin1(data);
            std::optional<netext::VPNError> error;
            const bool saved = profiles.save(profile, &error).has_value();
            // A failed save says why.
            return saved && !error.has_value();
        }
        const auto durability = writer == "synced" ? paths::Durability::Synced : paths::Durability::Unsynced;
        return paths::writeFileAtomically(path, data, durability);
    };
    QVERIFY(write(QByteArray(7692, 'o')));
    const QByteArray before = fileBytes(path);
    QVERIFY(before.size() >= 7692);

    {
        RefusingDisk disk(limit);
        QVERIFY(disk.on());
        QVERIFY(!write(QByteArray(size, 'n')));
    }
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(leftovers(folder, QStringLiteral("state.json")), QStringList());
    // The same write, once the disk takes it.
    QVERIFY(write(QByteArray(size, 'n')));
    QVERIFY(fileBytes(path).size() >= size);
}

void TestStoreDisk::writeReportsTheCallThatFailed_data()
{
    QTest::addColumn<char>("call");
    QTest::addColumn<int>("refusal");
    QTest::newRow("write, disk full") << 'w' << ENOSPC;
    QTest::newRow("sync, input/output error") << 's' << EIO;
    QTest::newRow("close, disk quota") << 'c' << EDQUOT;
    QTest::newRow("rename, read-only") << 'r' << EROFS;
}

// Whichever call of a write fails, the write says so with that call's error, the old file stays
// whole and nothing is left beside it.
void TestStoreDisk::writeReportsTheCallThatFailed()
{
    QFETCH(char, call);
    QFETCH(int, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(paths::writeFileAtomically(path, "old"));
    const PlayedDisk disk;
    g_refusedCall = call;
    g_refusal = refusal;
    int error = 0;
    QVERIFY(!paths::writeFileAtomically(path, QByteArray(20000, 'n'), paths::Durability::Synced, &error));
    QCOMPARE(error, refusal);
    QVERIFY(takeCalls().contains(call));
    QCOMPARE(fileBytes(path), QByteArray("old"));
    QCOMPARE(leftovers(dir.path(), QStringLiteral("state.json")), QStringList());
}

void TestStoreDisk::storeKeepsWhatTheDiskRefused_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("recovery");
    for (const bool shared : {false, true}) {
        for (const int size : {100, 40000}) {
            for (const char *recovery : {"later try", "quit"})
                QTest::addRow("%s, %d B, %s", shared ? "shared" : "private", size, recovery)
                    << shared << size << QString(recovery);
        }
    }
}

// While the disk refuses, the store's file keeps its last whole state and the store its newer
// values; once the disk takes writes again, the newest values reach the file with no further
// change (its next try) or at a clean quit. The log says once that the writes fail, and once that
// they work again.
void TestStoreDisk::storeKeepsWhatTheDiskRefused()
{
    QFETCH(bool, shared);
    QFETCH(int, size);
    QFETCH(QString, recovery);
    QTemporaryDir dir;
    const QString path = storePath(dir, shared);
    const StoreLog log;
    KeyValueStore store(path, sharingOf(shared));
    store.setInt("n", 0);
    store.setBytes("blob", QByteArray(size, 'a'));
    store.flush();
    const QByteArray before = fileBytes(path);
    QCOMPARE(fileValues(path).value("n"), QVariant(qlonglong(0)));

    {
        RefusingDisk disk;
        QVERIFY(disk.on());
        for (int turn = 1; turn <= 5; ++turn) {
            store.setInt("n", turn);
            store.setBytes("blob", QByteArray(size, char('a' + turn)));
            QCoreApplication::processEvents();
        }
        store.flush();
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(store.intValue("n"), std::optional<qint64>(5));
    }
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().at(0).contains(path), qPrintable(log.lines().at(0)));

    if (recovery == "quit")
        quitApplication();
    else
        QTRY_COMPARE_WITH_TIMEOUT(fileValues(path).value("n"), QVariant(qlonglong(5)), 10000);
    const QVariantMap inFile = fileValues(path);
    QCOMPARE(inFile.value("n"), QVariant(qlonglong(5)));
    QCOMPARE(inFile.value("blob"), QVariant(QByteArray(size, 'f')));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(leftovers(QFileInfo(path).absolutePath(), QFileInfo(path).fileName()), QStringList());
    QTRY_COMPARE(log.lines().size(), 2);
    QVERIFY2(log.lines().at(1).contains(QLatin1String("written again")), qPrintable(log.lines().at(1)));
}

void TestStoreDisk::storeNamesWhyItsWritesFail_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("reason");
    for (const bool shared : {false, true}) {
        const char *store = shared ? "shared" : "private";
        QTest::addRow("%s, full", store) << shared << ENOSPC << "no space left";
        QTest::addRow("%s, read-only", store) << shared << EROFS << "read-only";
        QTest::addRow("%s, not ours to write", store) << shared << EACCES << "no permission";
    }
}

// However many writes fail in a run, the log has one line for it, naming the reason, and one
// when the writes work again.
void TestStoreDisk::storeNamesWhyItsWritesFail()
{
    QFETCH(bool, shared);
    QFETCH(int, refusal);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = storePath(dir, shared);
    const StoreLog log;
    const PlayedDisk disk;
    KeyValueStore store(path, sharingOf(shared));
    store.setInt("n", 0);
    QVERIFY(store.flush());

    takeCalls();
    g_refusal = refusal;
    for (int turn = 1; turn <= 20; ++turn) {
        store.setInt("n", turn);
        QCoreApplication::processEvents();
        if (turn % 5 == 0) QVERIFY(!store.flush());
        // Turns apart, as a user's are: time for the writer to meet each turn's values.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A private store's turns do not each meet the refusing disk: its values wait for the next try
    // (or a flush). A shared store's setter tries before it returns.
    if (!shared) QVERIFY2(takeCalls().count('w') < 10, "a private store tried at every turn");
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().at(0).contains(reason), qPrintable(log.lines().at(0)));
    QCOMPARE(fileValues(path).value("n"), QVariant(qlonglong(0)));

    g_refusal = 0;
    QVERIFY(store.flush());
    QCOMPARE(fileValues(path).value("n"), QVariant(qlonglong(20)));
    QCOMPARE(log.lines().size(), 2);
    store.setInt("n", 21);
    QVERIFY(store.flush());
    QCOMPARE(log.lines().size(), 2);
}

// Every replacement that promises the disk (the stores' and a synced write's) syncs the new
// content before it takes the old one's place; an unsynced write leaves that to the system.
void TestStoreDisk::replacementIsSyncedBeforeItsRename()
{
    QTemporaryDir dir;
    const PlayedDisk disk;
    const auto syncedThenRenamed = [](const QByteArray &calls) {
        return calls.count('s') == 1 && calls.count('r') == 1 && calls.lastIndexOf('w') < calls.indexOf('s') &&
               calls.indexOf('s') < calls.indexOf('r');
    };

    QVERIFY(paths::writeFileAtomically(dir.filePath("a.json"), QByteArray(100000, 'a')));
    QByteArray calls = takeCalls();
    QVERIFY2(syncedThenRenamed(calls), calls.constData());
    QVERIFY(paths::writeFileAtomically(dir.filePath("b.json"), "b", paths::Durability::Unsynced));
    QCOMPARE(takeCalls(), QByteArray("wcr"));

    for (const bool shared : {false, true}) {
        KeyValueStore store(storePath(dir, shared), sharingOf(shared));
        store.setString("k", "v");
        QCoreApplication::processEvents();
        QVERIFY(store.flush());
        calls = takeCalls();
        QVERIFY2(syncedThenRenamed(calls), calls.constData());
    }
}

// The shared store writes a value it held before but the file no longer holds: the tunnel
// extension turned shouldDisconnectVPN on since, and the client turns it off again.
void TestStoreDisk::sharedStoreJudgesOnTheFile()
{
    QTemporaryDir dir;
    const QString path = storePath(dir, true);
    KeyValueStore client(path, KeyValueStore::Sharing::Shared);
    client.setBool("shouldDisconnectVPN", false);
    {
        KeyValueStore extension(path, KeyValueStore::Sharing::Shared);
        extension.setBool("shouldDisconnectVPN", true);
    }
    QCOMPARE(fileValues(path).value("shouldDisconnectVPN"), QVariant(true));
    client.setBool("shouldDisconnectVPN", false);
    QCOMPARE(fileValues(path).value("shouldDisconnectVPN"), QVariant(false));
}

// What a shared store could not write stays over what another process writes meanwhile, and
// reaches the file with it.
void TestStoreDisk::sharedStoreKeepsWhatItCouldNotWriteOverOthers()
{
    QTemporaryDir dir;
    const QString path = storePath(dir, true);
    const PlayedDisk disk;
    KeyValueStore client(path, KeyValueStore::Sharing::Shared);
    client.setInt("mine", 1);
    g_refusal = ENOSPC;
    client.setInt("mine", 2);
    g_refusal = 0;
    // The tunnel extension writes a key of its own meanwhile.
    QProcess extension;
    extension.start(VELMORA_BIN_PATH("/kvstore_peer"), {path, "theirs.", "4"});
    QVERIFY(extension.waitForFinished());
    QCOMPARE(extension.exitCode(), 0);
    QCOMPARE(fileValues(path).value("mine"), QVariant(qlonglong(1)));
    QCOMPARE(client.intValue("mine"), std::optional<qint64>(2));
    QCOMPARE(client.intValue("theirs.3"), std::optional<qint64>(3));
    QVERIFY(client.flush());
    const QVariantMap inFile = fileValues(path);
    QCOMPARE(inFile.value("mine"), QVariant(qlonglong(2)));
    QCOMPARE(inFile.value("theirs.3"), QVariant(qlonglong(3)));
}

// The application's quit writes what the turn that asked for it changed, before anything is
// destroyed.
void TestStoreDisk::quitWritesWhatTheTurnLeft()
{
    QTemporaryDir dir;
    const QString path = storePath(dir, false);
    KeyValueStore store(path);
    QTimer::singleShot(0, &store, [&] {
        store.setInt("n", 7);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QCOMPARE(fileValues(path).value("n"), QVariant(qlonglong(7)));
}

// A store that is never destroyed (the standard one) is written when the application object ends,
// even when its loop never ran.
void TestStoreDisk::applicationEndWritesAStoreNeverDestroyed()
{
    QTemporaryDir dir;
    const QString path = storePath(dir, false);
    QProcess child;
    child.start(VELMORA_BIN_PATH("/kvstore_ending"), {path, "42"});
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(fileValues(path).value("n"), QVariant(qlonglong(42)));
}

// Two private stores over one file in a process: each sees the other's writes, and the file gets
// both, whichever turn ends first.
void TestStoreDisk::privateStoresOverOneFileShareTheirValues()
{
    QTemporaryDir dir;
    const QString path = storePath(dir, false);
    KeyValueStore first(path);
    KeyValueStore second(path);
    first.setInt("a", 2);
    second.setInt("b", 3);
    QCOMPARE(second.intValue("a"), std::optional<qint64>(2));
    QCoreApplication::processEvents();
    first.flush();
    second.flush();
    QVariantMap inFile = fileValues(path);
    QCOMPARE(inFile.value("a"), QVariant(qlonglong(2)));
    QCOMPARE(inFile.value("b"), QVariant(qlonglong(3)));

    second.setInt("b", 4);
    first.setInt("a", 5);
    QCoreApplication::processEvents();
    QTRY_COMPARE(fileValues(path).value("a"), QVariant(qlonglong(5)));
    inFile = fileValues(path);
    QCOMPARE(inFile.value("b"), QVariant(qlonglong(4)));
}

// A private store on a thread whose loop ends in the very turn that writes: the value reaches the
// file all the same (the store itself outlives the loop).
void TestStoreDisk::storeOnAThreadWhoseLoopEnds()
{
    QTemporaryDir dir;
    const QString path = storePath(dir, false);
    QThread worker;
    worker.start();
    std::unique_ptr<KeyValueStore> store;
    QObject anchor;
    anchor.moveToThread(&worker);
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            store = std::make_unique<KeyValueStore>(path);
            store->setInt("n", 9);
            QThread::currentThread()->quit();
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(worker.wait(10000));
    QTRY_COMPARE(fileValues(path).value("n"), QVariant(qlonglong(9)));
    store.reset();
}

// On the real clock: while the disk refuses, the pause between a file's tries grows (1, 2, 4, then
// 8 s); once the disk takes writes again, a change made then reaches the file about a second after
// the last try, however long the pause had grown.
void TestStoreDisk::changeAfterRecoveryWaitsNoGrownPause()
{
    using platform::defaults::FileWriter;
    QTemporaryDir dir;
    const QString path = storePath(dir, false);
    KeyValueStore store(path);
    store.setInt("n", 0);
    QVERIFY(store.flush());
    auto disk = std::make_unique<RefusingDisk>();
    QVERIFY(disk->on());
    const quint64 tries = FileWriter::instance().triesEndedForTests();
    store.setInt("n", 1);
    QCoreApplication::processEvents();
    // The first try and those after 1, 2 and 4 s: the next one is 8 s away.
    QTRY_COMPARE_WITH_TIMEOUT(FileWriter::instance().triesEndedForTests(), tries + 4, 15000);
    disk.reset();
    QElapsedTimer since;
    since.start();
    store.setInt("n", 2);
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(fileValues(path).value("n"), QVariant(qlonglong(2)), 15000);
    QVERIFY2(since.elapsed() < 4000, qPrintable(QStringLiteral("%1 ms").arg(since.elapsed())));
}

void TestStoreDisk::quitOnAnotherThreadWritesTheChanges_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("private") << false;
    QTest::newRow("shared") << true;
}

// The application's quit emitted on another thread while the main thread waits on it, as a
// display lost while the window draws ends the client on the render thread: the store's changes
// are written there and then, nothing left to a main thread that never comes back.
void TestStoreDisk::quitOnAnotherThreadWritesTheChanges()
{
    QFETCH(bool, shared);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = storePath(dir, shared);
    KeyValueStore store(path, sharingOf(shared));
    store.setInt("n", 1);
    QVERIFY(store.flush());
    store.setInt("n", 2);
    std::thread([] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    }).join();
    QCOMPARE(fileValues(path).value("n"), QVariant(qlonglong(2)));
}

QTEST_GUILESS_MAIN(TestStoreDisk)
#include "tst_storedisk.moc"
