// What a store keeps of its own changes against what the file holds: the shared store's refused
// edits against another process's newer writes, and a file the client cannot read.
#include "platform/defaults/keyvaluestore.h"
#include "platform/paths/paths.h"
#include "storefiles.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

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

// Files this thread does not own the rights to read stay unread, also when the tests run as root
// (whose override of file modes this thread sets aside while this lives).
class NoReadOverride {
public:
    NoReadOverride()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_was) != 0) return;
        __user_cap_data_struct now[2] = {m_was[0], m_was[1]};
        now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, now) == 0;
    }
    ~NoReadOverride()
    {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_was);
    }
    NoReadOverride(const NoReadOverride &) = delete;
    NoReadOverride &operator=(const NoReadOverride &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_was[2]{};
    bool m_dropped = false;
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

    QProcess other;
    other.start(VELMORA_BIN_PATH("/kvstore_peer"), peerArguments(path, theirs));
    QVERIFY(other.waitForFinished());
    QCOMPARE(other.exitCode(), 0);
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

QTEST_GUILESS_MAIN(TestStoreMerge)
#include "tst_storemerge.moc"
