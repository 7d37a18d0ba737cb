#include "platform/autostart/autostart.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/paths/paths.h"
#include "testing/testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <mutex>

#include <condition_variable>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The value of `key` in the file at `path`, read through a copy in a folder of its own (a store opened
// over the file itself in this process would see the live stores' values rather than the file).
QVariant fileValue(const QString &path, const QString &key)
{
    const QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("copy.defaults"));
    if (!QFile::copy(path, copy)) return {};
    return KeyValueStore(copy).object(key);
}

// What a store's file holds, for a file written otherwise.
QByteArray storeBytes()
{
    const QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("made.defaults"));
    KeyValueStore store(path);
    store.setInt("made", 1);
    store.flush();
    return fileBytes(path);
}

// Sets the file's times `seconds` into the past, as a file left by an earlier run has them.
void age(const QString &path, int seconds)
{
    timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    QVERIFY(::lutimes(QFile::encodeName(path).constData(), times) == 0);
}

// Content whose every part differs, so that a piece written twice or out of place shows.
QByteArray numbered(int size)
{
    QByteArray out;
    for (int i = 0; out.size() < size; ++i)
        out += QByteArray::number(i) + ',';
    out.truncate(size);
    return out;
}

// The file and folder names in `folder`.
QStringList namesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A process id no process has: a child's that has ended and been reaped.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The disk as the write seam plays it. `g_play` names the calls ('o' the temporary's creation,
// 'w' a write, 's' the sync, 'c' the close, 'r' the rename) and what each does, in order, one
// letter a call of that kind: '-' the system's own, 'i' interrupted by a signal (EINTR), 'e' refused
// with `g_refusal`, or for a write a digit n, which writes n KiB at most (a short write). Calls past
// their letters are the system's own.
std::mutex g_playLock;
QHash<char, QByteArray> g_play;
std::atomic<int> g_refusal{0};

char nextPlay(char call)
{
    const std::lock_guard lock(g_playLock);
    QByteArray &left = g_play[call];
    if (left.isEmpty()) return '-';
    const char step = left.front();
    left.remove(0, 1);
    return step;
}

// Plays `step`: true (errno set) when the call fails.
bool fails(char step)
{
    if (step == 'i')
        errno = EINTR;
    else if (step == 'e')
        errno = g_refusal.load();
    else
        return false;
    return true;
}

class PlayedDisk {
public:
    explicit PlayedDisk(QHash<char, QByteArray> play, int refusal = 0)
    {
        {
            const std::lock_guard lock(g_playLock);
            g_play = std::move(play);
        }
        g_refusal = refusal;
        paths::WriteCalls calls;
        calls.open = [](const char *path, int flags, mode_t mode) {
            return fails(nextPlay('o')) ? -1 : ::open(path, flags, mode);
        };
        calls.write = [](int fd, const void *data, size_t size) -> ssize_t {
            const char step = nextPlay('w');
            if (fails(step)) return -1;
            if (step >= '1' && step <= '9') size = std::min<size_t>(size, size_t(step - '0') * 1024);
            return ::write(fd, data, size);
        };
        calls.fsync = [](int fd) { return fails(nextPlay('s')) ? -1 : ::fdatasync(fd); };
        calls.close = [](int fd) {
            const int closed = ::close(fd);
            return fails(nextPlay('c')) ? -1 : closed;
        };
        calls.rename = [](const char *from, const char *to) { return fails(nextPlay('r')) ? -1 : ::rename(from, to); };
        paths::setWriteCallsForTests(calls);
    }
    ~PlayedDisk() { paths::setWriteCallsForTests({}); }
    PlayedDisk(const PlayedDisk &) = delete;
    PlayedDisk &operator=(const PlayedDisk &) = delete;

    // True when every call played has been made.
    static bool playedAll()
    {
        const std::lock_guard lock(g_playLock);
        return std::all_of(g_play.cbegin(), g_play.cend(), [](const QByteArray &left) { return left.isEmpty(); });
    }
};

} // namespace

class TestFileWrites : public QObject {
    Q_OBJECT
private slots:
    void interruptedAndShortCallsGoOn_data();
    void interruptedAndShortCallsGoOn();
    void temporaryNotMadeNamesItsError_data();
    void temporaryNotMadeNamesItsError();
    void removedFolderIsMadeAgain();
    void linkIsWrittenThrough_data();
    void linkIsWrittenThrough();
    void sweepTakesOnlyTemporaries();
    void sweepLeavesAWriteUnderWay_data();
    void sweepLeavesAWriteUnderWay();
    void sweepJustAfterATemporaryIsMade();
    void sizeLimitFailsTheWrite_data();
    void sizeLimitFailsTheWrite();
    void refusedLocksCostNoWrite_data();
    void refusedLocksCostNoWrite();
    void unlockedWriteTakenBySweepIsMadeAgain();
};

void TestFileWrites::interruptedAndShortCallsGoOn_data()
{
    QTest::addColumn<QString>("play");
    // "<call>:<steps>" separated by blanks, as PlayedDisk reads them.
    QTest::newRow("write interrupted") << "w:i";
    QTest::newRow("write interrupted after a part") << "w:4i";
    QTest::newRow("short writes") << "w:1234";
    QTest::newRow("short writes, one interrupted") << "w:2i1i";
    QTest::newRow("temporary's creation interrupted") << "o:ii";
    QTest::newRow("sync interrupted") << "s:i";
    QTest::newRow("close interrupted") << "c:i";
    QTest::newRow("rename interrupted") << "r:ii";
}

// A call a signal interrupts is made again, and a short write's rest is written from where it
// stopped: the file holds the new content whole, with nothing left beside it.
void TestFileWrites::interruptedAndShortCallsGoOn()
{
    QFETCH(QString, play);
    QHash<char, QByteArray> steps;
    for (const QString &part : play.split(QLatin1Char(' ')))
        steps.insert(part.at(0).toLatin1(), part.mid(2).toLatin1());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(paths::writeFileAtomically(path, "old"));
    const QByteArray data = numbered(20000);
    const PlayedDisk disk(steps);
    int error = 0;
    QVERIFY2(paths::writeFileAtomically(path, data, paths::Durability::Synced, &error), strerror(error));
    QVERIFY(PlayedDisk::playedAll());
    QCOMPARE(fileBytes(path), data);
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("state.json")});
}

void TestFileWrites::temporaryNotMadeNamesItsError_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only disk") << "" << EROFS << "read-only";
    QTest::newRow("no room for another file") << "" << ENOSPC << "no space left";
    // A folder the client may read but not write, as one of another user's is.
    QTest::newRow("folder not ours to write") << "0500" << 0 << "no permission";
}

// A temporary that cannot be made fails the write with the reason its creation gave, the log's
// words for it included; the old file stays.
void TestFileWrites::temporaryNotMadeNamesItsError()
{
    QFETCH(QString, folder);
    QFETCH(int, refusal);
    QFETCH(QString, reason);
    if (!folder.isEmpty() && ::geteuid() == 0) QSKIP("root writes in any folder");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(paths::writeFileAtomically(path, "old"));
    std::optional<PlayedDisk> disk;
    if (refusal != 0) disk.emplace(QHash<char, QByteArray>{{'o', "e"}}, refusal);
    if (!folder.isEmpty()) QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0500) == 0);
    int error = 0;
    const bool written = paths::writeFileAtomically(path, "new", paths::Durability::Synced, &error);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    QVERIFY(!written);
    QCOMPARE(error, refusal != 0 ? refusal : EACCES);
    QVERIFY2(paths::writeErrorText(error).contains(reason), qPrintable(paths::writeErrorText(error)));
    QCOMPARE(fileBytes(path), QByteArray("old"));
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("state.json")});
}

// The settings folder removed while the client runs (with the folders above it, or alone) is made
// again, private, at the next write, a store's included; where it cannot be made, the write names
// why.
void TestFileWrites::removedFolderIsMadeAgain()
{
    QTemporaryDir dir;
    const QString top = dir.filePath(QStringLiteral("config"));
    const QString folder = top + QStringLiteral("/velmora");
    const QString path = folder + QStringLiteral("/standard.defaults");
    KeyValueStore store(path);
    store.setInt("n", 1);
    QVERIFY(store.flush());

    int n = 1;
    for (const QString &removed : {folder, top}) {
        QVERIFY(QDir(removed).removeRecursively());
        store.setInt("n", ++n);
        QVERIFY(store.flush());
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(fileValue(path, "n"), QVariant(qlonglong(n)));
    }
    QVERIFY(QDir(top).removeRecursively());
    QVERIFY(paths::writeFileAtomically(path, "plain"));
    QCOMPARE(fileBytes(path), QByteArray("plain"));
    QCOMPARE(modeOf(folder), mode_t(0700));

    // The lock that processes sharing a file take before they write it is taken in a folder made
    // again too, not skipped.
    QVERIFY(QDir(top).removeRecursively());
    {
        const paths::FileLock lock(path);
        QVERIFY(QFile::exists(path + QStringLiteral(".lock")));
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    // A file where the folder was: nothing is made, and the write says why.
    QVERIFY(QDir(top).removeRecursively());
    putFile(top, "a file");
    int error = 0;
    QVERIFY(!paths::writeFileAtomically(path, "x", paths::Durability::Synced, &error));
    QCOMPARE(error, ENOTDIR);
    QCOMPARE(fileBytes(top), QByteArray("a file"));
}

void TestFileWrites::linkIsWrittenThrough_data()
{
    QTest::addColumn<QStringList>("links");
    // Each link "<name> <where it leads>", the first one the file the client writes; the file they
    // lead to is "real/standard.defaults".
    QTest::newRow("relative link") << QStringList{"prefs/standard.defaults ../real/standard.defaults"};
    QTest::newRow("absolute link") << QStringList{"prefs/standard.defaults /real/standard.defaults"};
    QTest::newRow("link to a link") << QStringList{"prefs/standard.defaults ../other/link",
                                                   "other/link ../real/standard.defaults"};
}

// A settings file that is a symbolic link is written through to the file it leads to: the link
// stays a link, that file gets the new values, and no temporary stays beside either. Links leading
// round in a loop fail the write and stay as they are.
void TestFileWrites::linkIsWrittenThrough()
{
    QFETCH(QStringList, links);
    QTemporaryDir dir;
    for (const char *folder : {"prefs", "real", "other"})
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(folder)));
    const QString real = dir.filePath(QStringLiteral("real/standard.defaults"));
    for (const QString &link : links) {
        const QStringList parts = link.split(QLatin1Char(' '));
        const QString to = parts[1].startsWith(QLatin1Char('/')) ? dir.path() + parts[1] : parts[1];
        QVERIFY(QFile::link(to, dir.filePath(parts[0])));
    }
    const QString path = dir.filePath(links.first().section(QLatin1Char(' '), 0, 0));

    // The file the links lead to is made by the first write when it is not there.
    QVERIFY(paths::writeFileAtomically(path, storeBytes()));
    QVERIFY(QFileInfo(real).isFile() && !isLink(real));
    QVERIFY(isLink(path));
    {
        KeyValueStore store(path);
        QCOMPARE(store.stringValue("k"), std::nullopt);
        store.setString("k", "through");
        QVERIFY(store.flush());
    }
    QVERIFY(isLink(path));
    QCOMPARE(fileValue(real, "k"), QVariant(QStringLiteral("through")));
    for (const char *folder : {"prefs", "other"}) {
        for (const QString &name : namesIn(dir.filePath(QLatin1String(folder))))
            QVERIFY2(isLink(dir.filePath(QLatin1String(folder) + QLatin1Char('/') + name)), qPrintable(name));
    }
    QCOMPARE(namesIn(dir.filePath(QStringLiteral("real"))), QStringList{QStringLiteral("standard.defaults")});

    // A damaged file behind the links is put aside beside itself: the links stay links, and the
    // next write makes the file they lead to afresh.
    putFile(real, "{ not a store");
    {
        KeyValueStore store(path);
        QCOMPARE(store.stringValue("k"), std::nullopt);
        store.setString("k", "again");
        QVERIFY(store.flush());
    }
    QVERIFY(isLink(path));
    QCOMPARE(fileValue(real, "k"), QVariant(QStringLiteral("again")));
    QCOMPARE(fileBytes(real + QStringLiteral(".damaged")), QByteArray("{ not a store"));
    QFile::remove(real + QStringLiteral(".damaged"));

    // A loop.
    const QString loop = dir.filePath(QStringLiteral("prefs/loop"));
    QVERIFY(QFile::link(QStringLiteral("loop"), loop));
    int error = 0;
    QVERIFY(!paths::writeFileAtomically(loop, "x", paths::Durability::Synced, &error));
    QCOMPARE(error, ELOOP);
    QVERIFY(isLink(loop));
}

// A start (a store made over its file, a first write) removes the temporaries killed writers left
// (whatever their age and whichever process id they name: no writer holds them) and nothing else:
// a user's own files beside the store stay, however old and whatever they are named.
void TestFileWrites::sweepTakesOnlyTemporaries()
{
    QTemporaryDir dir;
    const QString prefs = dir.filePath(QStringLiteral("prefs"));
    const QString group = dir.filePath(QStringLiteral("group"));
    QVERIFY(QDir().mkpath(prefs) && QDir().mkpath(group));
    const QString gone = QString::number(endedProcess());
    const QString running = QString::number(::getpid());
    const QStringList users{"standard.defaults.backup",
                            "standard.defaults.bak",
                            "standard.defaults.a1B2c3",
                            "standard.defaults.velmora-1-abcdef",
                            ".standard.defaults.velmora-x-abcdef.tmp",
                            ".standard.defaults.velmora-" + gone + "-abc.tmp",
                            ".standard.defaults.velmora-" + gone + "-a.b~cd.tmp",
                            "standard.defaults~"};
    const QStringList left{".standard.defaults.velmora-" + gone + "-Ab12Cd.tmp",
                           ".standard.defaults.velmora-" + running + "-zzzzzz.tmp",
                           ".standard.defaults.velmora-" + running + "-Ab12Cd.tmp"};
    putFile(prefs + "/standard.defaults", storeBytes());
    for (const QString &name : users + left)
        putFile(prefs + QLatin1Char('/') + name, "kept by the user");
    for (const QString &name : users + left.mid(1, 1))
        age(prefs + QLatin1Char('/') + name, 3600);
    putFile(group + "/group.defaults", storeBytes());
    putFile(group + "/group.defaults.backup", "the user's");
    age(group + "/group.defaults.backup", 3600);
    putFile(group + "/.group.defaults.velmora-" + gone + "-Ab12Cd.tmp", "");

    {
        KeyValueStore standard(prefs + "/standard.defaults");
        KeyValueStore shared(group + "/group.defaults", KeyValueStore::Sharing::Shared);
        shared.setInt("n", 1);
        standard.setInt("n", 1);
        QVERIFY(standard.flush() && shared.flush());
    }
    QStringList expected = users;
    expected << "standard.defaults";
    expected.sort();
    QCOMPARE(namesIn(prefs).join(u' '), expected.join(u' '));
    for (const QString &name : users)
        QCOMPARE(fileBytes(prefs + QLatin1Char('/') + name), QByteArray("kept by the user"));
    QStringList shared = namesIn(group);
    shared.removeAll("group.defaults.lock");
    QCOMPARE(shared, (QStringList{"group.defaults", "group.defaults.backup"}));
    QCOMPARE(fileBytes(group + "/group.defaults.backup"), QByteArray("the user's"));

    // A plain write's first sweep is the same.
    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other));
    putFile(other + "/state.json.backup", "mine");
    age(other + "/state.json.backup", 3600);
    putFile(other + "/.state.json.velmora-" + gone + "-Qq0000.tmp", "");
    QVERIFY(paths::writeFileAtomically(other + "/state.json", "{}"));
    QCOMPARE(namesIn(other), (QStringList{"state.json", "state.json.backup"}));
}

namespace {

// Holds every write of this process's files in its write calls ('w') or its rename ('r') until
// release(): a writer stopped (SIGSTOP, a debugger) or a disk that takes minutes.
std::mutex g_stallLock;
std::condition_variable g_stallChanged;
bool g_stalled = false;
bool g_released = false;

void stall()
{
    std::unique_lock lock(g_stallLock);
    g_stalled = true;
    g_stallChanged.notify_all();
    g_stallChanged.wait(lock, [] { return g_released; });
}

class StalledWrites {
public:
    explicit StalledWrites(char at)
    {
        {
            const std::lock_guard lock(g_stallLock);
            g_stalled = g_released = false;
        }
        paths::WriteCalls calls;
        if (at == 'w')
            calls.write = [](int fd, const void *data, size_t size) -> ssize_t {
                stall();
                return ::write(fd, data, size);
            };
        else
            calls.rename = [](const char *from, const char *to) {
                stall();
                return ::rename(from, to);
            };
        paths::setWriteCallsForTests(calls);
    }
    ~StalledWrites()
    {
        release();
        paths::setWriteCallsForTests({});
    }
    StalledWrites(const StalledWrites &) = delete;
    StalledWrites &operator=(const StalledWrites &) = delete;

    bool waitUntilStalled()
    {
        std::unique_lock lock(g_stallLock);
        return g_stallChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_stalled; });
    }
    void release()
    {
        const std::lock_guard lock(g_stallLock);
        g_released = true;
        g_stallChanged.notify_all();
    }
};

} // namespace

void TestFileWrites::sweepLeavesAWriteUnderWay_data()
{
    QTest::addColumn<char>("stoppedAt");
    QTest::newRow("stopped in a write") << 'w';
    QTest::newRow("stopped written and closed, before its rename") << 'r';
}

// A temporary whose writer still writes it stays, however long that writer has stood still and
// whatever process id its name holds (a writer in another process id namespace names one this
// process cannot see): its writer holds it. Beside it, what a writer that ended left still goes,
// and a user's file merely named like a temporary stays.
void TestFileWrites::sweepLeavesAWriteUnderWay()
{
    QFETCH(char, stoppedAt);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    putFile(path, "old");
    // A write of another process whose process id this one cannot see, under way.
    const QString foreign = dir.filePath(".state.json.velmora-" + QString::number(endedProcess()) + "-Zz9Yy8.tmp");
    putFile(foreign, "half");
    const int foreignWriter = ::open(QFile::encodeName(foreign).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(foreignWriter >= 0 && ::flock(foreignWriter, LOCK_EX) == 0);

    // This process's own write, stopped.
    StalledWrites stalled(stoppedAt);
    std::atomic<bool> written{false};
    std::atomic<int> error{0};
    std::thread writer([&] {
        int e = 0;
        written = paths::writeFileAtomically(path, "new", paths::Durability::Synced, &e);
        error = e;
    });
    // Whatever fails below, the writer goes on and ends before the test does.
    const auto joined = qScopeGuard([&] {
        stalled.release();
        if (writer.joinable()) writer.join();
    });
    QVERIFY(stalled.waitUntilStalled());
    const QString own = dir.filePath(".state.json.velmora-" + QString::number(::getpid()));
    QStringList temporaries;
    for (const QString &name : namesIn(dir.path()))
        if (dir.filePath(name).startsWith(own)) temporaries << dir.filePath(name);
    QCOMPARE(temporaries.size(), 1);
    // Untouched for 70 s, as a writer stopped that long leaves it.
    age(temporaries.at(0), 70);
    age(foreign, 3600);
    // A writer that ended, and a user's file named much like a temporary.
    const QString ended = dir.filePath(".state.json.velmora-" + QString::number(endedProcess()) + "-Ab12Cd.tmp");
    putFile(ended, "cut");
    const QString user = dir.filePath("state.json.velmora-1-abcdef");
    putFile(user, "mine");
    age(user, 3600);

    QCOMPARE(paths::removeLeftoverWrites(path), 1);
    QVERIFY(!QFile::exists(ended));
    QVERIFY(QFile::exists(temporaries.at(0)));
    QVERIFY(QFile::exists(foreign));
    QCOMPARE(fileBytes(user), QByteArray("mine"));

    stalled.release();
    writer.join();
    QVERIFY2(written, qPrintable(paths::writeErrorText(error)));
    QCOMPARE(fileBytes(path), QByteArray("new"));
    // The other writer ends without its rename (killed): its temporary goes at the next sweep.
    ::close(foreignWriter);
    QCOMPARE(paths::removeLeftoverWrites(path), 1);
    QCOMPARE(namesIn(dir.path()), (QStringList{"state.json", "state.json.velmora-1-abcdef"}));
}

namespace {
QString g_sweptPath;
std::atomic<int> g_sweptAtMaking{-1};
} // namespace

// Another process's sweep in the instant between a temporary's making and its writer's lock takes
// it: the writer notices, makes another, and its write goes through.
void TestFileWrites::sweepJustAfterATemporaryIsMade()
{
    QTemporaryDir dir;
    g_sweptPath = dir.filePath(QStringLiteral("state.json"));
    putFile(g_sweptPath, "old");
    g_sweptAtMaking = -1;
    paths::WriteCalls calls;
    calls.open = [](const char *path, int flags, mode_t mode) {
        const int fd = ::open(path, flags, mode);
        int expected = -1;
        if (fd >= 0 && g_sweptAtMaking.load() == -1)
            g_sweptAtMaking.compare_exchange_strong(expected, paths::removeLeftoverWrites(g_sweptPath));
        return fd;
    };
    paths::setWriteCallsForTests(calls);
    int error = 0;
    const bool written = paths::writeFileAtomically(g_sweptPath, "new", paths::Durability::Synced, &error);
    paths::setWriteCallsForTests({});
    QCOMPARE(g_sweptAtMaking.load(), 1);
    QVERIFY2(written, qPrintable(paths::writeErrorText(error)));
    QCOMPARE(fileBytes(g_sweptPath), QByteArray("new"));
    QCOMPARE(namesIn(dir.path()), QStringList{"state.json"});
}

void TestFileWrites::sizeLimitFailsTheWrite_data()
{
    QTest::addColumn<bool>("clientSetUp");
    QTest::newRow("the client's set-up") << true;
    QTest::newRow("a process without it") << false;
}

// Under a file-size limit (`ulimit -f`) with SIGXFSZ as a session hands it on, a write past the
// limit after the client's start-up set-up fails with EFBIG and leaves the old file and nothing
// beside it; without that set-up the system ends the process (what the client's set-up is for),
// and the temporary it was cut in goes at the next start.
void TestFileWrites::sizeLimitFailsTheWrite()
{
    QFETCH(bool, clientSetUp);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("standard.defaults"));
    putFile(path, "old");
    QProcess child;
    QStringList arguments{path, "4096", "16000"};
    if (clientSetUp) arguments << "client";
    child.start(VELMORA_BIN_PATH("/filesize_writer"), arguments);
    QVERIFY(child.waitForFinished());
    if (clientSetUp) {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray::number(EFBIG));
        QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("standard.defaults")});
    } else {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The cut temporary it left goes at the next start, at once: its writer no longer runs.
        QCOMPARE(namesIn(dir.path()).size(), 2);
        QCOMPARE(paths::removeLeftoverWrites(path), 1);
        QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("standard.defaults")});
    }
    QCOMPARE(fileBytes(path), QByteArray("old"));
}

namespace {

// A file system's answer to flock as the write seam plays it: the calls `g_refusedLocks` names
// ('b' a lock that waits: a writer's on its temporary, a FileLock; 't' a sweep's test, which does
// not wait) fail with `g_lockRefusal`; the others are the system's own.
std::atomic<int> g_lockRefusal{0};
std::mutex g_refusedLocksLock;
QByteArray g_refusedLocks;
std::atomic<int> g_locksRefused{0};

class RefusedLocks {
public:
    RefusedLocks(int refusal, const QByteArray &which)
    {
        {
            const std::lock_guard lock(g_refusedLocksLock);
            g_refusedLocks = which;
        }
        g_lockRefusal = refusal;
        g_locksRefused = 0;
        paths::WriteCalls calls;
        calls.flock = [](int fd, int operation) {
            const char kind = (operation & LOCK_NB) ? 't' : (operation & LOCK_UN) ? 'u' : 'b';
            {
                const std::lock_guard lock(g_refusedLocksLock);
                if (g_refusedLocks.contains(kind)) {
                    ++g_locksRefused;
                    errno = g_lockRefusal;
                    return -1;
                }
            }
            return ::flock(fd, operation);
        };
        paths::setWriteCallsForTests(calls);
    }
    ~RefusedLocks() { paths::setWriteCallsForTests({}); }
    RefusedLocks(const RefusedLocks &) = delete;
    RefusedLocks &operator=(const RefusedLocks &) = delete;
};

} // namespace

void TestFileWrites::refusedLocksCostNoWrite_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QByteArray>("refused");
    // An NFS home whose lock manager cannot be reached; FUSE and network file systems without locks.
    QTest::newRow("no lock manager") << ENOLCK << QByteArray("bt");
    QTest::newRow("locks not supported") << EOPNOTSUPP << QByteArray("bt");
    QTest::newRow("no lock call") << ENOSYS << QByteArray("bt");
    QTest::newRow("lock refused as invalid") << EINVAL << QByteArray("bt");
    // Writers lock, but this sweep cannot test a lock.
    QTest::newRow("only the sweep's test refused") << ENOLCK << QByteArray("t");
}

// Where the file system refuses locks, every kind of file is written as it is elsewhere (a plain
// file as the widget's state and the caches are, the settings, the group file, the login entry),
// and the sweep leaves the temporaries it cannot judge, a dead writer's included; once locks work
// again, the next sweep takes that one.
void TestFileWrites::refusedLocksCostNoWrite()
{
    QFETCH(int, refusal);
    QFETCH(QByteArray, refused);
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("state.json"));
    const QString settings = dir.filePath(QStringLiteral("standard.defaults"));
    const QString group = dir.filePath(QStringLiteral("group.defaults"));
    putFile(plain, "old");
    const QString dead = dir.filePath(".state.json.velmora-" + QString::number(endedProcess()) + "-Ab12Cd.tmp");
    putFile(dead, "cut");
    QStringList files;
    {
        const RefusedLocks locks(refusal, refused);
        int error = 0;
        QVERIFY2(paths::writeFileAtomically(plain, "new", paths::Durability::Synced, &error), strerror(error));
        QVERIFY2(paths::writeFileAtomically(plain, "newer", paths::Durability::Unsynced, &error), strerror(error));
        QCOMPARE(fileBytes(plain), QByteArray("newer"));
        {
            KeyValueStore store(settings);
            store.setInt("n", 1);
            QVERIFY(store.flush());
            KeyValueStore shared(group, KeyValueStore::Sharing::Shared);
            shared.setInt("n", 2);
            QVERIFY(shared.flush());
            // Another process's store over the group file sees it.
            KeyValueStore other(group, KeyValueStore::Sharing::Shared);
            QCOMPARE(other.intValue("n"), 2);
            other.setInt("m", 3);
            QCOMPARE(shared.intValue("m"), 3);
        }
        QCOMPARE(fileValue(settings, "n"), QVariant(qlonglong(1)));
        QCOMPARE(fileValue(group, "m"), QVariant(qlonglong(3)));
        XdgAutostart entry(QStringLiteral("/usr/bin/velmora"), dir.filePath(QStringLiteral("config")));
        QVERIFY(entry.registerApp());
        QCOMPARE(entry.status(), Autostart::Status::Enabled);
        QVERIFY(g_locksRefused > 0);

        QCOMPARE(paths::removeLeftoverWrites(plain), 0);
        QVERIFY(QFile::exists(dead));
        files = namesIn(dir.path());
    }
    files.removeAll("group.defaults.lock");
    QCOMPARE(files,
             (QStringList{dead.section(u'/', -1), "config", "group.defaults", "standard.defaults", "state.json"}));
    QCOMPARE(paths::removeLeftoverWrites(plain), 1);
    QVERIFY(!QFile::exists(dead));
}

namespace {
QString g_unlockedPath;
std::atomic<int> g_sweptBeforeRename{-1};
} // namespace

// A write whose temporary could not be locked (the lock manager away) and that a sweep able to
// lock took before its rename (the lock manager back) is made again: the file gets its content.
void TestFileWrites::unlockedWriteTakenBySweepIsMadeAgain()
{
    QTemporaryDir dir;
    g_unlockedPath = dir.filePath(QStringLiteral("state.json"));
    putFile(g_unlockedPath, "old");
    QVERIFY(paths::writeFileAtomically(g_unlockedPath, "first"));
    const auto reset = qScopeGuard([] { paths::setWriteCallsForTests({}); });
    paths::WriteCalls calls;
    g_sweptBeforeRename = -1;
    calls.flock = [](int fd, int operation) {
        if (!(operation & LOCK_NB)) {
            errno = ENOLCK;
            return -1;
        }
        return ::flock(fd, operation);
    };
    calls.rename = [](const char *from, const char *to) {
        if (g_sweptBeforeRename.load() == -1) g_sweptBeforeRename = paths::removeLeftoverWrites(g_unlockedPath);
        return ::rename(from, to);
    };
    paths::setWriteCallsForTests(calls);
    int error = 0;
    const bool written = paths::writeFileAtomically(g_unlockedPath, "new", paths::Durability::Synced, &error);
    QCOMPARE(g_sweptBeforeRename.load(), 1);
    QVERIFY2(written, strerror(error));
    QCOMPARE(fileBytes(g_unlockedPath), QByteArray("new"));
    QCOMPARE(namesIn(dir.path()), QStringList{"state.json"});
}

QTEST_GUILESS_MAIN(TestFileWrites)
#include "tst_filewrites.moc"
