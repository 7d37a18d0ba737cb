// A private store's writer while the disk refuses: its pauses on the writer's own manual clock, a
// change made during a refused try, a store that ends while refused, and the process's end.
#include "platform/defaults/filewriter.h"
#include "platform/defaults/keyvaluestore.h"
#include "storefiles.h"
#include "testing/refusingdisk.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace platform;
using platform::defaults::FileWriter;
using platform::testing::RefusingDisk;
using namespace std::chrono_literals;

namespace {

QVariant number(qlonglong n)
{
    return QVariant(n);
}

// Holds the writer's next try before it begins until release(): a slow disk.
class HeldTry {
public:
    HeldTry()
    {
        KeyValueStore::setReplacementHookForTests([this](const QString &) {
            std::unique_lock lock(m_lock);
            if (m_released) return;
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    ~HeldTry()
    {
        release();
        KeyValueStore::setReplacementHookForTests({});
    }
    HeldTry(const HeldTry &) = delete;
    HeldTry &operator=(const HeldTry &) = delete;

    bool waitUntilEntered()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [this] { return m_entered; });
    }
    void release()
    {
        const std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

} // namespace

class TestStoreWriter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { FileWriter::instance().useManualClockForTests(); }
    void pauseHasACeilingAndStartsAgainAfterRecovery();
    void changeDuringARefusedTryIsKept();
    void storeEndedWhileRefusedLeavesNothingStale();
    void quitWhileRefusedSaysWhatWasNotWritten_data();
    void quitWhileRefusedSaysWhatWasNotWritten();
};

// The pause between tries doubles from a second up to 30 s, however long the disk refuses, and is a
// second again once a write works. A change made when the disk takes writes again reaches the file
// a second after the last try, whatever the pause had grown to.
void TestStoreWriter::pauseHasACeilingAndStartsAgainAfterRecovery()
{
    FileWriter &writer = FileWriter::instance();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/standard.defaults"));
    KeyValueStore store(path);
    store.setInt("n", 0);
    QVERIFY(store.flush());
    const QByteArray before = fileBytes(path);

    auto disk = std::make_unique<RefusingDisk>();
    QVERIFY(disk->on());
    quint64 tries = writer.triesEndedForTests();
    store.setInt("n", 1);
    QCoreApplication::processEvents();
    ++tries;
    QTRY_COMPARE(writer.triesEndedForTests(), tries);
    // Each pause brings exactly the next try: an hour of refusals ends in tries 30 s apart.
    for (const auto pause : {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}) {
        writer.advanceClockForTests(pause);
        ++tries;
        QTRY_COMPARE(writer.triesEndedForTests(), tries);
    }
    QCOMPARE(fileBytes(path), before);

    // The disk takes writes again, the next try 30 s away: a change made then reaches the file a
    // second after the last try.
    disk.reset();
    store.setInt("n", 2);
    QCoreApplication::processEvents();
    writer.advanceClockForTests(1s);
    QTRY_COMPARE(fileValues(path).value("n"), number(2));
    const QByteArray atTwo = fileBytes(path);

    // Refused again: a second's pause, then two, not the thirty the last run of failures had
    // grown to.
    disk = std::make_unique<RefusingDisk>();
    tries = writer.triesEndedForTests();
    store.setInt("n", 3);
    QCoreApplication::processEvents();
    for (const auto pause : {0s, 1s, 2s}) {
        writer.advanceClockForTests(pause);
        ++tries;
        QTRY_COMPARE(writer.triesEndedForTests(), tries);
    }
    QCOMPARE(fileBytes(path), atTwo);
    disk.reset();
    writer.advanceClockForTests(4s);
    QTRY_COMPARE(fileValues(path).value("n"), number(3));
}

// A change handed over while a try the disk refuses is under way is the newest value: that try's
// older values never take its place, and it reaches the file once the disk takes writes.
void TestStoreWriter::changeDuringARefusedTryIsKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/standard.defaults"));
    KeyValueStore store(path);
    store.setInt("a", 0);
    QVERIFY(store.flush());
    const QByteArray before = fileBytes(path);

    RefusingDisk disk;
    {
        HeldTry held;
        store.setInt("a", 1);
        QCoreApplication::processEvents();
        QVERIFY(held.waitUntilEntered());
        store.setInt("b", 2);
        QCoreApplication::processEvents();
        held.release();
        QVERIFY(!store.flush());
    }
    QCOMPARE(fileBytes(path), before);
    disk.lift();
    QVERIFY(store.flush());
    const QVariantMap inFile = fileValues(path);
    QCOMPARE(inFile.value("a"), number(1));
    QCOMPARE(inFile.value("b"), number(2));
}

// A private store destroyed while the disk refuses leaves its values with the writer; a store made
// over the same file afterwards takes them up, and nothing older is ever written over its changes.
void TestStoreWriter::storeEndedWhileRefusedLeavesNothingStale()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/standard.defaults"));
    auto first = std::make_unique<KeyValueStore>(path);
    first->setInt("n", 0);
    QVERIFY(first->flush());
    {
        const RefusingDisk disk;
        first->setInt("n", 1);
        QVERIFY(!first->flush());
        first.reset();
    }
    KeyValueStore second(path);
    QCOMPARE(second.intValue("n"), std::optional<qint64>(1));
    second.setInt("m", 5);
    QVERIFY(second.flush());
    // Every pause the first store's values could have waited for is over.
    FileWriter::instance().advanceClockForTests(60s);
    QVERIFY(second.flush());
    const QVariantMap inFile = fileValues(path);
    QCOMPARE(inFile.value("n"), number(1));
    QCOMPARE(inFile.value("m"), number(5));
}

void TestStoreWriter::quitWhileRefusedSaysWhatWasNotWritten_data()
{
    QTest::addColumn<QString>("sharing");
    QTest::addColumn<QString>("end");
    for (const char *sharing : {"private", "shared"}) {
        QTest::addRow("%s, quit", sharing) << QString(sharing) << "quit";
        QTest::addRow("%s, application ended without a loop", sharing) << QString(sharing) << "end";
    }
}

// A process that ends while the disk refuses its store tries once more, and when that fails too,
// one line in the log says how many changed values never reached which file; the file keeps its
// last whole state.
void TestStoreWriter::quitWhileRefusedSaysWhatWasNotWritten()
{
    QFETCH(QString, sharing);
    QFETCH(QString, end);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store/settings.defaults"));
    QProcess child;
    child.start(VELMORA_BIN_PATH("/kvstore_quitting"), {path, sharing, "24", end});
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QStringList lines;
    for (const QString &line : QString::fromLocal8Bit(child.readAllStandardError()).split('\n'))
        if (line.startsWith(QLatin1String("defaults:"))) lines << line;
    // The run's first refusal, then what was lost.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains("tried again"), qPrintable(lines.at(0)));
    // The reason is the refusal's: the disk's size limit here.
    QCOMPARE(
        lines.at(1),
        QStringLiteral("defaults: 24 changed values were not written to %1: the file is larger than the session allows")
            .arg(path));
    QCOMPARE(fileValues(path), (QVariantMap{{"kept", number(1)}}));
}

QTEST_GUILESS_MAIN(TestStoreWriter)
#include "tst_storewriter.moc"
