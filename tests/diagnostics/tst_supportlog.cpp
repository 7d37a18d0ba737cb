/*
 * Tests the support log at three levels: the store that writes, trims, prunes and exports day
 * files, the tunnel diagnostics block that an export can carry, and the public functions that do
 * the same work through a queue. Store tests build a Harness, whose write() also flushes, so the
 * files can be read back right after it. Tests of the public functions install an Environment with
 * their own queue and folders, then run or wait for that queue before they read. The environment
 * is global, so each of these tests resets it with setEnvironment({}) before its locals go away.
 * Expected timestamps rest on the UTC+3 zone that main() sets before the application object
 * exists.
 */
#include "testing/testpaths.h"
#include "diagnostics/supportlog.h"
#include "diagnostics/supportlogstore.h"
#include "diagnostics/tunneldiagnostics.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/diagfolder/diagfolder.h"
#include "platform/paths/paths.h"
#include "platform/queue/serialqueue.h"
#include "testing/manualclock.h"
#include "testing/refusingdisk.h"
#include "testing/waitfor.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <time.h>

using namespace std::chrono_literals;
using Event = SupportLog::Event;

namespace {

// 2025-03-01 12:00:00 UTC; the tests run in UTC+3, so this is 15:00:00 local time.
const QDateTime kStart = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

// Permission bits of `path`, without the file type and the set-id and sticky bits, so that a
// folder and a file can be compared with plain values such as 0700 and 0600.
mode_t modeOf(const QString &path)
{
    // Zeroed first because the result of stat() is not checked: a missing path then gives mode 0,
    // which equals none of the modes the tests expect.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here. Tests that care about the difference ask QFileInfo::exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString &path)
{
    // split() gives one piece more than there are newlines: "a\nb\n" becomes "a", "b" and "".
    // Dropping an empty last piece leaves the real lines, and turns an empty or missing file into
    // no lines at all. A last line without its newline is still counted.
    QList<QByteArray> lines = readAll(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Replaces the whole file. The parent folder must exist already. The function has to return void,
// since a failed QVERIFY records the failure and returns from here; the calling test then goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A store over a temporary folder on a manual clock.
struct Harness {
    QTemporaryDir dir;
    // Stands still until a test moves it, so lines written without an offset carry the same second
    // and fall into the same budget window.
    platform::ManualClock clock{kStart};
    // These three fields are read through the lambdas below at the time the store asks, so a test
    // can change them after construction and the next operation sees the new value.
    bool diag = false;
    bool exportRaw = false;
    std::optional<QString> tunnelFolder;
    // Declared last and so destroyed first, while the clock it points to, the flags its callbacks
    // read and the temporary folder still exist.
    std::unique_ptr<SupportLogStore> store;

    Harness()
    {
        SupportLogStore::Options o;
        o.directory = logs();
        o.exportDirectory = dir.filePath(QStringLiteral("runtime"));
        o.clock = &clock;
        // The callbacks capture `this`, so a Harness must stay at the address where it was built.
        // The tests keep it as a local and never move it.
        o.diagFlags = [this] { return diag; };
        o.exportRawEnabled = [this] { return exportRaw; };
        o.tunnelDiagDirectory = [this] { return tunnelFolder; };
        store = std::make_unique<SupportLogStore>(std::move(o));
    }
    QString logs() const { return dir.filePath(QStringLiteral("support_logs")); }
    // Path of one day file: "2025-03-01" gives <dir>/support_logs/2025-03-01.log. The name is the
    // local day, not the UTC one.
    QString day(const char *name) const { return logs() + QLatin1Char('/') + QLatin1String(name) + ".log"; }
    // Writes one line stamped `offsetMs` after the clock's time without moving the clock, which
    // lets a test step through a budget window. The result is false when the key's budget is spent
    // or the log folder cannot be made. The flush comes before the return so that the caller can
    // read the file at once.
    bool write(Event e, const QString &message, qint64 offsetMs = 0)
    {
        const bool written = store->write(clock.now().addMSecs(offsetMs), e, message);
        store->flush();
        return written;
    }
};

// The log installed over a manual queue and clock, a group suite of its own and folders in `dir`.
struct ManualLogRun {
    // Holds queued work until the test calls runAll(), which makes visible what log() does by
    // itself and what it leaves to the queue.
    platform::ManualQueue queue;
    platform::ManualClock clock{kStart};
    platform::KeyValueStore group;

    // `dir` is used only to build the paths, but it must outlive the run, as the files are written
    // there later. Neither folder is created here.
    explicit ManualLogRun(const QTemporaryDir &dir)
    {
        SupportLog::Environment env;
        env.queue = &queue;
        env.clock = &clock;
        env.logsDirectory = dir.filePath("logs");
        env.exportDirectory = dir.filePath("runtime");
        env.groupDefaults = &group;
        // The environment now holds pointers to the queue, clock and group of this object, and
        // nothing here takes them back. A test has to call setEnvironment({}) while the run is
        // still alive.
        SupportLog::setEnvironment(env);
    }
};

} // namespace

// Qt Test runs these slots in the order they are declared, and a slot named x_data supplies the
// rows for x. The last test needs the system defaults and installs them itself rather than relying
// on the order.
class TestSupportLog : public QObject {
    Q_OBJECT
private slots:
    void rawValuesRoundTrip();
    void importance_data();
    void importance();

    void budgetPerKeyAndWindow_data();
    void budgetPerKeyAndWindow();
    void skippedCountsReportedBeforeAnotherKey();
    void lineLayout_data();
    void lineLayout();
    void dayFilesFollowLocalDayAndArePrivate();
    void refusedAppendKeepsWholeLines();
    void lostFolderKeepsBudgetUsed();

    void prune_data();
    void prune();
    void trimKeepsNewestByImportance();
    void trimLeavesSmallFilesAlone();
    void capHoldsOnANearlyFullDisk();
    void clearRemovesEverythingButKeepsBudgets();

    void sanitizeToken_data();
    void sanitizeToken();
    void lastLines_data();
    void lastLines();
    void tunnelBlockFromSampleFolder();
    void tunnelEventsKeepTheLast1500();
    void tunnelBlockAbsentWithoutFiles();
    void exportBuild_data();
    void exportBuild();

    void logNeverTouchesDiskOnTheCaller();
    void largerBudgetsFollowTheGroupKeys_data();
    void largerBudgetsFollowTheGroupKeys();
    void queueOrdersLinesExportAndClear();
    void exportHeaderLayout();
    void defaultEnvironmentReadsTheGroupSuiteAndContainer();
};

void TestSupportLog::rawValuesRoundTrip()
{
    QSet<QString> seen;
    // Casting the index to Event relies on the enumerators running from 0 to kEventCount - 1
    // without gaps. A value added with a raw name already in use fails on the `seen` check, and
    // one missing from the reverse lookup fails on the comparison.
    for (int i = 0; i < SupportLog::kEventCount; ++i) {
        const auto raw = SupportLog::rawValue(Event(i));
        QVERIFY(!seen.contains(raw));
        seen.insert(raw);
        QCOMPARE(SupportLog::fromRawValue(raw), std::optional<Event>(Event(i)));
    }
    QCOMPARE(SupportLog::rawValue(Event::AppOpen), QStringLiteral("app_open"));
    QCOMPARE(SupportLog::rawValue(Event::LogTrimmed), QStringLiteral("log_trimmed"));
    // An unknown name gives no event rather than some default one.
    QCOMPARE(SupportLog::fromRawValue(u"nope"), std::nullopt);
}

void TestSupportLog::importance_data()
{
    QTest::addColumn<QString>("raw");
    // The marker keeps "no word" apart from an empty word, which a QString column could not
    // otherwise show clearly in a row.
    QTest::addColumn<QString>("word"); // "<none>" for absent
    QTest::addColumn<int>("expected");
    const int c = int(SupportLog::Importance::Critical), n = int(SupportLog::Importance::Normal),
              z = int(SupportLog::Importance::Noise);
    for (const char *raw :
         {"vpn_disconnected", "vpn_diagnosis", "vpn_on", "vpn_off", "server_change", "key_received", "key_delete",
          "api_error", "app_update", "app_open", "payment_page_open", "subscription_purchased", "sub_verify",
          "migration", "transfer", "update_gate", "log_trimmed"})
        QTest::newRow(raw) << raw << "<none>" << c;
    for (const char *raw : {"vpn_traffic", "network_lost", "network_restored", "vpn_verified", "vpn_hop"})
        QTest::newRow(raw) << raw << "<none>" << z;
    // Normal is what remains: known events in neither of the lists above, a name that belongs to
    // no event, and the empty name.
    for (const char *raw : {"vpn_connected", "mode_change", "vpn_path", "host_down", "unknown_thing", ""})
        QTest::newRow(raw) << raw << "<none>" << n;
    // For dpi the importance comes from the word and not from the event name: these five make the
    // line critical, "tl" makes it noise, and any other word, or none, leaves it normal.
    for (const char *word : {"cut", "recover", "probe", "dropped", "trunc"})
        QTest::newRow(qPrintable(QStringLiteral("dpi %1").arg(word))) << "dpi" << word << c;
    QTest::newRow("dpi tl") << "dpi"
                            << "tl" << z;
    // The match is exact, so "Probe" falls back to normal although "probe" is critical.
    QTest::newRow("dpi case matters") << "dpi"
                                      << "Probe" << n;
    QTest::newRow("dpi other") << "dpi"
                               << "rst" << n;
    QTest::newRow("dpi no word") << "dpi"
                                 << "<none>" << n;
}

void TestSupportLog::importance()
{
    QFETCH(QString, raw);
    QFETCH(QString, word);
    QFETCH(int, expected);
    // The view points into `word`, which lives until the end of the test, so it stays valid
    // through the call below.
    const auto w = word == "<none>" ? std::nullopt : std::optional<QStringView>(word);
    QCOMPARE(int(SupportLog::importance(raw, w)), expected);
}

void TestSupportLog::budgetPerKeyAndWindow_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("budget");
    QTest::newRow("critical") << int(Event::VpnOn) << "x" << 60;
    QTest::newRow("normal") << int(Event::VpnConnected) << "x" << 15;
    QTest::newRow("noise") << int(Event::VpnTraffic) << "x" << 10;
    QTest::newRow("dpi probe") << int(Event::DPI) << "probe a" << 60;
    QTest::newRow("dpi tl") << int(Event::DPI) << "tl a" << 10;
    // A dpi line of normal importance gets 40 a window, not the 15 of other normal events; the
    // same goes for a dpi line with no word.
    QTest::newRow("dpi other word") << int(Event::DPI) << "rst a" << 40;
    QTest::newRow("dpi no word") << int(Event::DPI) << "" << 40;
    // Leading spaces are skipped when the word is looked for, so this counts as a probe with a
    // budget of 60 and not as a line without a word.
    QTest::newRow("dpi word after spaces") << int(Event::DPI) << "   probe" << 60;
}

// `budget` lines fit in a window; the next one within 59,999 ms is dropped; the first line at
// 60,000 ms opens a new window and carries the count.
void TestSupportLog::budgetPerKeyAndWindow()
{
    QFETCH(int, event);
    QFETCH(QString, message);
    QFETCH(int, budget);
    Harness h;
    for (int i = 0; i < budget; ++i)
        QVERIFY(h.write(Event(event), message, i));
    QVERIFY(!h.write(Event(event), message, 59'999));
    QVERIFY(h.write(Event(event), message, 60'000));
    const auto lines = linesOf(h.day("2025-03-01"));
    // The refused line left nothing in the file: the budget's lines plus the one that opened the
    // second window.
    QCOMPARE(lines.size(), budget + 1);
    QVERIFY2(lines.last().endsWith(" skipped=1"), lines.last());
    // The last line of the first window. The drop came after it, so it cannot carry a count.
    QVERIFY(!lines[budget - 1].contains("skipped"));
}

void TestSupportLog::skippedCountsReportedBeforeAnotherKey()
{
    Harness h;
    // "vpn_traffic" (10 a minute) drops 3 and "dpi tl" drops 1; then another key writes.
    for (int i = 0; i < 10; ++i)
        h.write(Event::VpnTraffic, QStringLiteral("b"));
    for (int i = 0; i < 10; ++i)
        h.write(Event::DPI, QStringLiteral("tl w"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!h.write(Event::VpnTraffic, QStringLiteral("b")));
    QVERIFY(!h.write(Event::DPI, QStringLiteral("tl w")));
    // Still inside the windows opened at second 0. It gives the count lines a time of their own,
    // which shows that they are stamped when they are reported and not when the lines were
    // dropped.
    h.clock.advance(2s);
    QVERIFY(h.write(Event::ApiError, QStringLiteral("a")));
    // Each dpi word has a window of its own.
    QVERIFY(h.write(Event::DPI, QStringLiteral("rst w")));

    auto lines = linesOf(h.day("2025-03-01"));
    QCOMPARE(lines.size(), 10 + 10 + 4);
    // The counts come before the line that brought them out, one line for each key. "dpi tl"
    // stands ahead of "vpn_traffic" although vpn_traffic was the first to drop. The dpi line at
    // the end has no count, since the earlier report settled them both.
    QCOMPARE(lines.mid(20),
             (QList<QByteArray>{"2025-03-01 15:00:02 dpi tl skipped=1", "2025-03-01 15:00:02 vpn_traffic skipped=3",
                                "2025-03-01 15:00:02 api_error a", "2025-03-01 15:00:02 dpi rst w"}));

    // Reported counts are not repeated on the key's own next line; a drop is reported on the key's
    // own line when that comes first.
    h.clock.advance(60s);
    QVERIFY(h.write(Event::VpnTraffic, QStringLiteral("b")));
    QCOMPARE(linesOf(h.day("2025-03-01")).last(), QByteArray("2025-03-01 15:01:02 vpn_traffic b"));
    // The line just written was the first of this window, so nine of these eleven fit and two are
    // dropped. No other key writes in between, so the next vpn_traffic line carries skipped=2
    // itself.
    for (int i = 0; i < 11; ++i)
        h.write(Event::VpnTraffic, QStringLiteral("b"));
    h.clock.advance(60s);
    QVERIFY(h.write(Event::VpnTraffic, QStringLiteral("b")));
    QCOMPARE(linesOf(h.day("2025-03-01")).last(), QByteArray("2025-03-01 15:02:02 vpn_traffic b skipped=2"));
}

void TestSupportLog::lineLayout_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("line");
    // With no message the line ends right after the event name, with no trailing space.
    QTest::newRow("empty") << "" << QByteArray("2025-03-01 15:00:00 vpn_on");
    QTest::newRow("plain") << "server=de-1 ok" << QByteArray("2025-03-01 15:00:00 vpn_on server=de-1 ok");
    QTest::newRow("utf8") << "сервер" << QByteArray("2025-03-01 15:00:00 vpn_on сервер");
    // The newline is written as a backslash and an "n", so one call gives one line and a message
    // cannot pass itself off as another event.
    QTest::newRow("forged line") << "x\n2025-03-01 15:00:00 key_delete fake"
                                 << QByteArray("2025-03-01 15:00:00 vpn_on x\\n2025-03-01 15:00:00 key_delete fake");
    QTest::newRow("controls") << QStringLiteral("a\r\tb\x01\x7f") + QChar(0x85) + QChar(0x2028)
                              << QByteArray("2025-03-01 15:00:00 vpn_on a\\r\\tb\\x01\\x7F\\x85\\u2028");
}

void TestSupportLog::lineLayout()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, line);
    Harness h;
    h.write(Event::VpnOn, message);
    QCOMPARE(readAll(h.day("2025-03-01")), line + '\n');
}

void TestSupportLog::dayFilesFollowLocalDayAndArePrivate()
{
    Harness h;
    // 20:59:59 UTC is 23:59:59 local; one second later the local day changes.
    h.clock.setWallTime(QDateTime(QDate(2025, 3, 1), QTime(20, 59, 59), Qt::UTC));
    // Both lines go in before a single flush, which has to serve two day files. The time passed
    // with each line picks its file, not the clock at the moment of the flush.
    h.store->write(h.clock.now(), Event::VpnOn, QStringLiteral("late"));
    h.store->write(h.clock.now().addSecs(1), Event::VpnOff, QStringLiteral("early"));
    h.store->flush();
    QCOMPARE(readAll(h.day("2025-03-01")), QByteArray("2025-03-01 23:59:59 vpn_on late\n"));
    QCOMPARE(readAll(h.day("2025-03-02")), QByteArray("2025-03-02 00:00:00 vpn_off early\n"));
    QCOMPARE(modeOf(h.logs()), mode_t(0700));
    QCOMPARE(modeOf(h.day("2025-03-01")), mode_t(0600));
    // Appending keeps the file and its mode.
    h.write(Event::VpnOn, QStringLiteral("again"), 1000);
    // The clock still shows 23:59:59 local, so the 1,000 ms offset put "again" at midnight, in the
    // second day's file next to "early".
    QCOMPARE(linesOf(h.day("2025-03-02")).size(), 2);
    QCOMPARE(modeOf(h.day("2025-03-02")), mode_t(0600));
}

// An append the disk takes only in part is taken back: the day's file keeps its whole lines, and
// the next append once the disk takes writes again starts a line of its own.
void TestSupportLog::refusedAppendKeepsWholeLines()
{
    Harness h;
    h.write(Event::VpnOn, QStringLiteral("first"));
    const QByteArray before = readAll(h.day("2025-03-01"));
    QCOMPARE(linesOf(h.day("2025-03-01")).size(), 1);
    {
        // Room for a few bytes more than the file holds.
        platform::testing::RefusingDisk disk(rlim_t(before.size() + 10));
        QVERIFY(disk.on());
        // This line takes 329 bytes where only 10 are left, so the disk can accept its start but
        // not its end. Without the rollback the file would end in a torn line and the next append
        // would be glued to it.
        h.write(Event::VpnOff, QString(300, QLatin1Char('x')), 1000);
        QCOMPARE(readAll(h.day("2025-03-01")), before);
    }
    h.write(Event::VpnOn, QStringLiteral("again"), 2000);
    const QList<QByteArray> lines = linesOf(h.day("2025-03-01"));
    QCOMPARE(lines.size(), 2);
    // `before` holds a single line, so trimming it only removes the final newline that linesOf()
    // has dropped as well.
    QCOMPARE(lines.at(0), before.trimmed());
    QCOMPARE(lines.at(1), QByteArray("2025-03-01 15:00:02 vpn_on again"));
}

void TestSupportLog::lostFolderKeepsBudgetUsed()
{
    Harness h;
    // A file where the folder should be: the folder cannot be made.
    writeFile(h.logs(), "not a folder");
    // Ten attempts are the whole noise budget for a window. They fail on the folder, yet each one
    // uses up its place.
    for (int i = 0; i < 10; ++i)
        QVERIFY(!h.write(Event::VpnTraffic, QStringLiteral("x")));
    QFile::remove(h.logs());
    // The folder could be made now, so this refusal comes from the budget alone. It returns before
    // anything is created on disk, as the next check shows.
    QVERIFY(!h.write(Event::VpnTraffic, QStringLiteral("x")));
    QVERIFY(!QFileInfo::exists(h.day("2025-03-01")));
    QVERIFY(h.write(Event::VpnTraffic, QStringLiteral("x"), 60'000));
    // Only the eleventh line counts as skipped. The ten lost to the missing folder are not part of
    // the count, otherwise it would read 11.
    QCOMPARE(linesOf(h.day("2025-03-01")), QList<QByteArray>{"2025-03-01 15:01:00 vpn_traffic x skipped=1"});
}

void TestSupportLog::prune_data()
{
    // Files as "name:size" before a line is written on 2025-03-01 (the day file gets the line);
    // then the names expected to survive. Sizes in KiB.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("diag");
    QTest::addColumn<QStringList>("survivors");
    // Counted back from 2025-03-01, January 30 is exactly 30 days old and is deleted already;
    // January 31, at 29 days, is the oldest that stays.
    QTest::newRow("30 days is the limit") << QStringList{"2025-01-29.log:1", "2025-01-30.log:1", "2025-01-31.log:1"}
                                          << false << QStringList{"2025-01-31.log", "2025-03-01.log"};
    // The two day files come to 1,000 KiB and fit. Counting the 4,000 KiB of notes.txt would push
    // them out, and the old date in 2025-01-01.txt does not matter without the .log ending.
    QTest::newRow("other entries are neither counted nor deleted")
        << QStringList{"notes.txt:4000", "2025-01-01.txt:1", "2025-02-27.log:600", "2025-02-28.log:400"} << false
        << QStringList{"2025-01-01.txt", "2025-02-27.log", "2025-02-28.log", "2025-03-01.log", "notes.txt"};
    // Files are taken from the newest back. 500 KiB fits, another 600 would make 1,100 and goes
    // over, so February 27 is deleted. Its size is then not counted, which leaves room for the
    // older file of 100 KiB.
    QTest::newRow("size budget deletes older files")
        << QStringList{"2025-02-26.log:100", "2025-02-27.log:600", "2025-02-28.log:500"} << false
        << QStringList{"2025-02-26.log", "2025-02-28.log", "2025-03-01.log"};
    // 2000-13-45 has the shape of a date but no such month or day, so it has no age and the 30-day
    // rule passes it by.
    QTest::newRow("name that is no date goes only by size")
        << QStringList{"2000-13-45.log:1", "archive.log:1"} << false
        << QStringList{"2000-13-45.log", "2025-03-01.log", "archive.log"};
    QTest::newRow("no-date name over budget") << QStringList{"0archive.log:2000", "2025-02-28.log:1"} << false
                                              << QStringList{"2025-02-28.log", "2025-03-01.log"};
    // The newest file stays even when it is over the budget by itself. It uses up the budget, so
    // even 10 KiB of an older day has to go.
    QTest::newRow("newest survives alone over budget")
        << QStringList{"2025-02-27.log:10", "2025-03-01.log:1500"} << false << QStringList{"2025-03-01.log"};
    // 7,000 KiB in two files would be far over the normal budget; with the diagnostics flag on,
    // both fit.
    QTest::newRow("diagnostics budget is 8 MiB") << QStringList{"2025-02-27.log:3000", "2025-02-28.log:4000"} << true
                                                 << QStringList{"2025-02-27.log", "2025-02-28.log", "2025-03-01.log"};
}

void TestSupportLog::prune()
{
    QFETCH(QStringList, files);
    QFETCH(bool, diag);
    QFETCH(QStringList, survivors);
    Harness h;
    h.diag = diag;
    QVERIFY(QDir().mkpath(h.logs()));
    for (const QString &f : files) {
        const auto parts = f.split(':');
        // One long line of exactly the wanted size. The size must be at least 1 KiB, since back()
        // needs a byte to replace.
        QByteArray data(parts[1].toInt() * 1024, 'x');
        data.back() = '\n';
        writeFile(h.logs() + '/' + parts[0], data);
    }
    // Trimming is not what this is about: keep lines below the trim limit by using the big limits.
    h.write(Event::VpnOn, QStringLiteral("now"));
    // Files of any kind are listed, so the rows must name the untouched ones too, in the name
    // order used here.
    QStringList names = QDir(h.logs()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names, survivors);
}

void TestSupportLog::trimKeepsNewestByImportance()
{
    Harness h;
    QVERIFY(QDir().mkpath(h.logs()));
    // 200 critical lines of 1,001 bytes, 100 normal of 501 and 100 noise of 101, interleaved:
    // 260,400 bytes, above the 262,144 limit once a line is added.
    QByteArray data;
    // Builds a line of `length` bytes plus its newline. The event name lands in field 2 and the
    // number in field 3 when the line is split at spaces, which is how the checks below tell the
    // kinds and their order apart. `length` must be larger than the prefix.
    const auto line = [](const char *raw, int i, int length) {
        QByteArray l = QByteArray("2025-03-01 14:00:00 ") + raw + ' ' + QByteArray::number(i) + ' ';
        l += QByteArray(length - l.size(), 'x');
        return l + '\n';
    };
    const QByteArray oldNoise = line("vpn_traffic", 0, 1000);
    data += oldNoise; // the oldest line; its length is set below
    for (int i = 0; i < 200; ++i) {
        data += line("api_error", i, 1000);
        if (i % 2 == 0) {
            data += line("vpn_path", i, 500);
            data += line("vpn_traffic", i, 100);
        }
    }
    // Pad the oldest line so that the file ends 10 bytes below the limit.
    data.replace(0, oldNoise.size(), line("vpn_traffic", 0, 1000 + 262'134 - int(data.size())).replace('x', 'n'));
    QCOMPARE(data.size(), 262'134);
    writeFile(h.day("2025-03-01"), data);
    // The new line takes 31 bytes, which makes 262,165 and crosses the limit by 21. This one write
    // both appends and trims.
    QVERIFY(h.write(Event::VpnOn, QStringLiteral("new")));

    const auto lines = linesOf(h.day("2025-03-01"));
    QCOMPARE(lines.first(), QByteArray("2025-03-01 15:00:00 log_trimmed"));
    QCOMPARE(lines.last(), QByteArray("2025-03-01 15:00:00 vpn_on new"));
    int critical = 0, normal = 0, noise = 0, kept = 0;
    QList<int> order;
    // Leaves out the log_trimmed marker at the front and the new line at the end, as neither has
    // the numbered layout that follows.
    for (const QByteArray &l : lines.mid(1, lines.size() - 2)) {
        const auto fields = l.split(' ');
        QVERIFY(fields.size() >= 4);
        critical += fields[2] == "api_error";
        normal += fields[2] == "vpn_path";
        noise += fields[2] == "vpn_traffic";
        order << fields[3].toInt();
        kept += l.size() + 1;
    }
    // Critical lines up to 147,456 bytes (147 of them with the new line), then normal lines within
    // what is left of 196,608, then noise lines; the long old line is passed over.
    QCOMPARE(critical, 147);
    QCOMPARE(normal, 98);
    // The last 332 bytes hold three noise lines of 101, numbers 194, 196 and 198. The marker is
    // not charged to the budget: its 32 bytes would have left room for only two.
    QCOMPARE(noise, 3);
    // The 31 bytes are the new line, which the loop left out. The sum is 196,579, without the
    // marker.
    QVERIFY(kept + 31 <= 196'608);
    // The newest of each kind, in file order.
    QCOMPARE(order.first(), 4); // normal and noise lines 4 and up survive; critical 53 and up
    QCOMPARE(order.last(), 199);
    QVERIFY(std::is_sorted(order.begin(), order.end()));
    // The run of "n" occurs only in the padded oldest line, so this shows that it was dropped.
    QVERIFY(!readAll(h.day("2025-03-01")).contains("nnnn"));
    // Trimming must leave the file as private as appending did.
    QCOMPARE(modeOf(h.day("2025-03-01")), mode_t(0600));
}

void TestSupportLog::trimLeavesSmallFilesAlone()
{
    Harness h;
    QVERIFY(QDir().mkpath(h.logs()));
    QByteArray data(262'144 - 33, 'x');
    data.back() = '\n';
    writeFile(h.day("2025-03-01"), data);
    h.write(Event::VpnOn, QStringLiteral("fits!")); // 33 bytes: 262,144 in all
    // Exactly at the limit is still allowed; only a file that would be larger is trimmed.
    QCOMPARE(QFileInfo(h.day("2025-03-01")).size(), 262'144);
    h.diag = true;
    // The flag changed between two writes to the same store, so the limit is looked up again for
    // each write and not fixed when the store is built.
    h.write(Event::VpnOn, QStringLiteral("over the small limit, under the big one"));
    QVERIFY(!readAll(h.day("2025-03-01")).contains("log_trimmed"));
}

// A disk with room for the day file's appends but not for its trimmed copy: the lines that would
// bring the file over its cap are taken back, so the cap holds; once the disk has room, the next
// line trims the file as usual.
void TestSupportLog::capHoldsOnANearlyFullDisk()
{
    Harness h;
    QVERIFY(QDir().mkpath(h.logs()));
    QByteArray data;
    // Ends at 261,110 bytes, which leaves 1,034 below the cap. The lines written next take 135
    // bytes each, so seven fit and the eighth would pass the cap.
    for (int i = 0; data.size() < 261'000; ++i)
        data += "2025-03-01 14:00:00 api_error old " + QByteArray::number(i) + ' ' + QByteArray(100, 'o') + '\n';
    writeFile(h.day("2025-03-01"), data);
    const QString line = QStringLiteral("new ") + QString(100, QLatin1Char('n'));
    {
        const platform::testing::NoRoomForReplacements disk;
        // 40 lines spread over 78 seconds stay under the critical budget of 60 a window, so a line
        // missing from the file was turned away by the cap and not by the budget.
        for (int i = 0; i < 40; ++i) {
            h.write(Event::ApiError, line, i * 2000);
            QVERIFY2(QFileInfo(h.day("2025-03-01")).size() <= 262'144,
                     qPrintable(QString::number(QFileInfo(h.day("2025-03-01")).size())));
        }
        // What fit below the cap was kept, whole lines.
        QVERIFY(readAll(h.day("2025-03-01")).startsWith(data));
        // The last line that fits is whole and carries no count. Together with the check above,
        // this shows that nothing already in the file was given up to make room.
        QVERIFY(readAll(h.day("2025-03-01")).endsWith(line.toUtf8() + '\n'));
    }
    // A line the cap has no room for.
    const QString again = QStringLiteral("room again ") + QString(300, QLatin1Char('r'));
    h.write(Event::VpnOn, again, 100'000);
    const QList<QByteArray> lines = linesOf(h.day("2025-03-01"));
    QCOMPARE(lines.first(), QByteArray("2025-03-01 15:01:40 log_trimmed"));
    QCOMPARE(lines.last(), "2025-03-01 15:01:40 vpn_on " + again.toUtf8());
    // The trim brings the file down to 196,608 and not just below the cap, so the next lines can
    // be appended without another trim.
    QVERIFY(QFileInfo(h.day("2025-03-01")).size() <= 196'608);
}

void TestSupportLog::clearRemovesEverythingButKeepsBudgets()
{
    Harness h;
    // One more than the noise budget, so that a skipped line is waiting when the files are
    // removed.
    for (int i = 0; i < 11; ++i)
        h.write(Event::VpnTraffic, QStringLiteral("x"));
    QVERIFY(QDir().mkpath(h.logs() + "/sub/deeper"));
    writeFile(h.logs() + "/notes.txt", "n");
    QVERIFY(QDir().mkpath(h.dir.filePath("runtime")));
    writeFile(h.dir.filePath("runtime/velmora_support_log.txt"), "old export");
    writeFile(h.dir.filePath("runtime/other"), "kept");

    h.store->removeAllFiles();
    // Clearing takes nested folders and files that are not day files as well. The hidden and
    // system filters make sure that nothing is left unseen.
    QVERIFY(QDir(h.logs()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(!QFileInfo::exists(h.dir.filePath("runtime/velmora_support_log.txt")));
    // The export folder may hold files of others, so only the export itself is removed from it.
    QVERIFY(QFileInfo::exists(h.dir.filePath("runtime/other")));
    // The key is still over its budget, and its count still waits to be reported.
    QVERIFY(!h.write(Event::VpnTraffic, QStringLiteral("x")));
    // Both skipped lines are reported, the one from before the clearing and the one from after. If
    // clearing reset the budgets, it could be used to get round the limit on noisy keys.
    QVERIFY(h.write(Event::VpnTraffic, QStringLiteral("x"), 60'000));
    QVERIFY(readAll(h.day("2025-03-01")).endsWith("vpn_traffic x skipped=2\n"));
}

void TestSupportLog::sanitizeToken_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // An address takes its port with it, while a prefix length such as /8 stays, as the routes row
    // shows. The key before "=" is kept and only the value is masked.
    QTest::newRow("address with port") << "peer=10.1.2.3:443"
                                       << "peer=-";
    QTest::newRow("plain address") << "10.1.2.3"
                                   << "-";
    QTest::newRow("routes") << "route=10.0.0.0/8,192.168.1.1/32"
                            << "route=-/8,-/32";
    QTest::newRow("unit") << "rtt=12ms"
                          << "rtt=12ms";
    QTest::newRow("leading equals") << "=x"
                                    << "x";
    // Groups of digits joined by colons are masked like an IPv6 address, so a bare time of day is
    // lost. The full timestamp below is recognised and kept.
    QTest::newRow("time of day") << "10:00:00"
                                 << "-";
    QTest::newRow("time after key") << "at=10:00:00"
                                    << "at=-";
    QTest::newRow("timestamp") << "2025-03-01T10:00:00Z"
                               << "2025-03-01T10:00:00Z";
    QTest::newRow("ipv6") << "fe80::1"
                          << "-";
    QTest::newRow("long token") << QString(40, 'a') << QString(32, 'a');
    // Characters outside the permitted set are dropped, and a value left with nothing becomes "-".
    // That also covers "mode=" and the empty item after a trailing comma.
    QTest::newRow("cyrillic") << "привет"
                              << "-";
    QTest::newRow("empty value") << "mode="
                                 << "mode=-";
    QTest::newRow("trailing separator") << "list=a,"
                                        << "list=a,-";
    QTest::newRow("second equals") << "a=b=10.0.0.1"
                                   << "a=b=-";
    QTest::newRow("disallowed characters") << "k=v$al;ue"
                                           << "k=value";
    // Five dotted numbers are not an IPv4 address, so none of the four-number runs inside them is
    // masked.
    QTest::newRow("five octets") << "1.2.3.4.5"
                                 << "1.2.3.4.5";
    // Only digits count as a port. The address is masked and ":ab" stays behind it.
    QTest::newRow("port not digits") << "1.2.3.4:ab"
                                     << "-:ab";
    QTest::newRow("address after a colon") << "rx=:8.8.8.8"
                                           << "rx=:-";
    QTest::newRow("address before a unit") << "10.0.0.3rtt12ms"
                                           << "-rtt12ms";
    QTest::newRow("address ending a sentence") << "peer 10.0.0.1. next"
                                               << "peer -. next";
    QTest::newRow("address after a dot") << "via=wlan.10.0.0.1"
                                         << "via=wlan.-";
    QTest::newRow("address glued after letters, then a dot") << "ip192.168.1.10."
                                                             << "ip-.";
    QTest::newRow("ipv6 inside") << "via=gw_fe80::1c"
                                 << "via=gw_-";
    // Masking one address may leave another standing alone, and so may the cut to 32 characters.
    QTest::newRow("address before a masked ipv6 run") << "10.0.0.1.5::1x"
                                                      << "-.-x";
    // 24 letters and nine more characters make 33, so the cut to 32 takes off the final "5" and
    // leaves "1.2.3.4.", an address followed by a dot. Masking only before the cut would let it
    // through.
    QTest::newRow("run of five dotted numbers cut to an address") << "abcdefghijklmnopqrstuvwx1.2.3.4.5"
                                                                  << "abcdefghijklmnopqrstuvwx-.";
    QTest::newRow("spaces collapse") << "  a   b  "
                                     << "a b";
    // A line of spaces still gives one entry, an empty one, so the expected list has one element
    // and not none.
    QTest::newRow("spaces only") << "   "
                                 << "";
}

void TestSupportLog::sanitizeToken()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(TunnelDiagnostics::sanitizeLines(line), QStringList{expected});
}

void TestSupportLog::lastLines_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    // Index of the first line that is kept; -1 stands for an empty result. For 12 lines and 5
    // wanted it is 12 - 5 = 7.
    QTest::addColumn<int>("firstKept");
    QTest::newRow("none wanted") << 5 << 0 << -1;
    QTest::newRow("fewer than wanted") << 3 << 5 << 0;
    QTest::newRow("exactly") << 5 << 5 << 0;
    QTest::newRow("more than wanted") << 12 << 5 << 7;
    QTest::newRow("empty") << 0 << 3 << -1;
}

void TestSupportLog::lastLines()
{
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(int, firstKept);
    QStringList in;
    for (int i = 0; i < size; ++i)
        in << QString::number(i);
    QStringList expected;
    if (firstKept >= 0) expected = in.mid(firstKept);
    QCOMPARE(TunnelDiagnostics::lastLines(in, count), expected);
}

void TestSupportLog::tunnelBlockFromSampleFolder()
{
    // The block has a fixed order: the session record, the heartbeat record, then the events. The
    // Russian heading of the events tells how many lines were found and how many early ones are
    // hidden.
    const auto text = TunnelDiagnostics::text(VELMORA_FIXTURE_PATH("/diag/sample"), 1500);
    QVERIFY(text);
    QCOMPARE(*text, QStringLiteral("--- session.rec ---\n"
                                   "start ts=2025-03-01T10:00:00Z peer=- mode=-\n"
                                   "route=-/8,-/32 rtt=12ms\n"
                                   "\n"
                                   "clock - v6=- name=- x\n"
                                   "--- hb.rec ---\n"
                                   "hb seq=1 rx=100\n"
                                   "hb seq=2 rx=200 dns=-\n"
                                   "--- events.log (4 строк, скрыто ранних: 0) ---\n"
                                   "ev old=1\n"
                                   "ev old=2\n"
                                   "ev cur=1 token=abcdefghijklmnopqrstuvwxyz012345\n"
                                   "ev cur=2 bad=ok\n"));
}

void TestSupportLog::tunnelEventsKeepTheLast1500()
{
    QTemporaryDir dir;
    QByteArray older, current;
    for (int i = 0; i < 600; ++i)
        older += "old " + QByteArray::number(i) + '\n';
    for (int i = 0; i < 1400; ++i)
        current += "cur " + QByteArray::number(i) + '\n';
    writeFile(dir.filePath("events.1.log"), older);
    writeFile(dir.filePath("events.log"), current);
    // A record of zero bytes only has no text to show, so its heading is followed directly by the
    // events heading.
    writeFile(dir.filePath("hb.rec"), QByteArray(64, '\0'));
    const auto text = TunnelDiagnostics::text(dir.path(), 1500);
    QVERIFY(text);
    const QStringList lines = text->split('\n');
    QCOMPARE(lines[0], QStringLiteral("--- hb.rec ---"));
    // The two event files are joined, older first, before the limit applies: 600 + 1,400 = 2,000
    // lines, of which the first 500 are hidden. The cut falls inside the older file.
    QCOMPARE(lines[1], QStringLiteral("--- events.log (2000 строк, скрыто ранних: 500) ---"));
    QCOMPARE(lines[2], QStringLiteral("old 500"));
    QCOMPARE(lines[101], QStringLiteral("old 599"));
    QCOMPARE(lines[102], QStringLiteral("cur 0"));
    QCOMPARE(lines[1501], QStringLiteral("cur 1399"));
    QCOMPARE(lines.size(), 1503); // and the final empty piece

    // A single unterminated line is kept whole.
    QFile::remove(dir.filePath("events.1.log"));
    writeFile(dir.filePath("events.log"), "only line");
    QVERIFY(TunnelDiagnostics::text(dir.path(), 1500)->endsWith("---\nonly line\n"));
}

void TestSupportLog::tunnelBlockAbsentWithoutFiles()
{
    QTemporaryDir dir;
    // No folder known, an empty folder and a missing folder all give no block, so a caller need
    // not check the path first.
    QCOMPARE(TunnelDiagnostics::text(std::nullopt, 1500), std::nullopt);
    QCOMPARE(TunnelDiagnostics::text(dir.path(), 1500), std::nullopt);
    QCOMPARE(TunnelDiagnostics::text(dir.filePath("missing"), 1500), std::nullopt);
    // Event files of empty lines give no section; an empty record gives its header alone.
    writeFile(dir.filePath("events.log"), "\n\n");
    QCOMPARE(TunnelDiagnostics::text(dir.path(), 1500), std::nullopt);
    writeFile(dir.filePath("session.rec"), "");
    QCOMPARE(TunnelDiagnostics::text(dir.path(), 1500), QStringLiteral("--- session.rec ---\n"));
}

void TestSupportLog::exportBuild_data()
{
    QTest::addColumn<bool>("withDays");
    QTest::addColumn<bool>("raw");
    // The sample folder is set in every row, so the flag alone decides whether the block appears.
    QTest::newRow("header only") << false << false;
    QTest::newRow("header and block") << false << true;
    QTest::newRow("days") << true << false;
    QTest::newRow("days and block") << true << true;
}

void TestSupportLog::exportBuild()
{
    QFETCH(bool, withDays);
    QFETCH(bool, raw);
    Harness h;
    h.exportRaw = raw;
    h.tunnelFolder = VELMORA_FIXTURE_PATH("/diag/sample");
    const QString header = QStringLiteral("ID: dev\nApp: Linux 1.0.0 (7), OS 12.0.0, x86_64\n");
    QString days;
    if (withDays) {
        // The clock moves back a day first, so that the two lines land in two files and the export
        // has to put them in date order, oldest first.
        h.clock.setWallTime(kStart.addDays(-1));
        h.write(Event::VpnOn, QStringLiteral("yesterday"));
        h.clock.setWallTime(kStart);
        h.write(Event::VpnOff, QStringLiteral("today"));
        // Sits in the log folder without the .log ending, and its text must not show up in the
        // export.
        writeFile(h.logs() + "/ignored.txt", "not a day file\n");
        days = "2025-02-28 15:00:00 vpn_on yesterday\n2025-03-01 15:00:00 vpn_off today\n";
    }
    const SupportLog::Snapshot s = h.store->buildExport(header);
    QString expected = header + days;
    // Taken before the block is added: `lines` holds the header and the log lines only, while the
    // raw block appears in `text` and in the file. The text ends in a newline, so the empty last
    // piece is removed.
    QStringList lines = expected.split('\n');
    lines.removeLast();
    // The expected block comes from the same function the test above checks against fixed text;
    // here only its heading and its place after the days matter.
    if (raw) expected += "\n=== diag (raw, diagExportRaw=1) ===\n" + *TunnelDiagnostics::text(h.tunnelFolder, 1500);
    QCOMPARE(s.text, expected);
    QCOMPARE(s.lines, lines);
    QVERIFY(s.file);
    QCOMPARE(*s.file, h.dir.filePath("runtime/velmora_support_log.txt"));
    QCOMPARE(readAll(*s.file), expected.toUtf8());
    QCOMPARE(modeOf(*s.file), mode_t(0600));
    // The runtime folder did not exist before, so this also checks that the export creates it,
    // open to the owner alone.
    QCOMPARE(modeOf(h.dir.filePath("runtime")), mode_t(0700));
}

void TestSupportLog::logNeverTouchesDiskOnTheCaller()
{
    QTemporaryDir dir;
    ManualLogRun run(dir);

    SupportLog::log(Event::VpnOn, QStringLiteral("one"));
    SupportLog::log(Event::VpnOff, QStringLiteral("two"));
    QVERIFY(!QFileInfo::exists(dir.filePath("logs")));
    // One task for each log() call and nothing else yet: the flush is queued only once the lines
    // run, which is why runAll() counts three.
    QCOMPARE(run.queue.pending(), std::size_t(2));
    // Both lines, then one flush queued behind them.
    QCOMPARE(run.queue.runAll(), 3);
    QCOMPARE(readAll(dir.filePath("logs/2025-03-01.log")),
             QByteArray("2025-03-01 15:00:00 vpn_on one\n2025-03-01 15:00:00 vpn_off two\n"));
    // Has to come before `run` goes out of scope, as the environment points into it.
    SupportLog::setEnvironment({});
}

void TestSupportLog::largerBudgetsFollowTheGroupKeys_data()
{
    QTest::addColumn<int>("recorder");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<bool>("trimmed");
    QTest::newRow("recorder and DPI diagnostics on") << 1 << 1 << false;
    // Both keys are needed. With either one off the normal limit of 262,144 bytes applies and the
    // 300,000-byte file is trimmed.
    QTest::newRow("recorder off") << 0 << 1 << true;
    QTest::newRow("DPI diagnostics off") << 1 << 0 << true;
}

// The tunnel diagnostics' larger budgets are switched on through the group suite: a day file of
// 300,000 bytes is trimmed at the next line under the normal budgets only.
void TestSupportLog::largerBudgetsFollowTheGroupKeys()
{
    QFETCH(int, recorder);
    QFETCH(int, dpi);
    QFETCH(bool, trimmed);
    QTemporaryDir dir;
    ManualLogRun run(dir);
    run.group.setInt("iosFixes.diagRecorderEnabled", recorder);
    run.group.setInt("iosFixes.dpiDiag", dpi);
    QVERIFY(QDir().mkpath(dir.filePath("logs")));
    QByteArray data;
    // 300 lines of 1,000 bytes with their newline, above the normal trim limit and far below the
    // larger budgets.
    for (int i = 0; i < 300; ++i) {
        QByteArray line = "2025-03-01 14:00:00 api_error " + QByteArray::number(i) + ' ';
        data += line + QByteArray(999 - line.size(), 'x') + '\n';
    }
    writeFile(dir.filePath("logs/2025-03-01.log"), data);

    SupportLog::log(Event::VpnOn, QStringLiteral("new"));
    run.queue.runAll();
    const QByteArray after = readAll(dir.filePath("logs/2025-03-01.log"));
    // Trimming shows twice, in the marker at the front and in the smaller size. Without it the
    // file only grows by the new line, which is last in either case.
    QCOMPARE(after.startsWith("2025-03-01 15:00:00 log_trimmed"), trimmed);
    QCOMPARE(after.size() < data.size(), trimmed);
    QVERIFY(after.endsWith("2025-03-01 15:00:00 vpn_on new\n"));
    SupportLog::setEnvironment({});
}

void TestSupportLog::queueOrdersLinesExportAndClear()
{
    QTemporaryDir dir;
    platform::ThreadQueue queue(QStringLiteral("test.supportlog"));
    platform::KeyValueStore group;
    group.setInt("iosFixes.diagRecorderEnabled", 1);
    group.setInt("iosFixes.dpiDiag", 1); // large budgets: no trim below
    SupportLog::Environment env;
    env.queue = &queue;
    env.logsDirectory = dir.filePath("logs");
    env.exportDirectory = dir.filePath("runtime");
    env.groupDefaults = &group;
    // Answers that there is no tunnel folder, so the log does not ask the system for one.
    env.tunnelDiagDirectory = [] { return std::optional<QString>(); };
    SupportLog::setEnvironment(env);

    // Four threads, 50 critical lines each under keys of their own (60 a minute each).
    const Event events[] = {Event::VpnOn, Event::VpnOff, Event::ApiError, Event::Migration};
    QList<QThread *> threads;
    for (Event e : events) {
        threads << QThread::create([e] {
            for (int i = 0; i < 50; ++i)
                SupportLog::log(e, QString::number(i));
        });
        threads.last()->start();
    }
    // Joining first makes sure that the 200 lines are queued before the export is, which is what
    // lets the count below be exact.
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    const auto snapshot = platform::testing::waitFor(SupportLog::exportSnapshot(QStringLiteral("H1\nH2\n")));
    // Two header lines and 4 times 50. Fifty a key stays under 60 a minute, so no line is dropped
    // and no count line is added.
    QCOMPARE(snapshot.lines.size(), 2 + 200);
    for (Event e : events) {
        const QString raw = SupportLog::rawValue(e);
        // The threads may interleave in any way, so only the order within one event is checked:
        // field 2 is the event name and the rest is the number.
        QStringList own;
        for (const QString &l : snapshot.lines)
            if (l.section(' ', 2, 2) == raw) own << l.section(' ', 3);
        QCOMPARE(own.size(), 50);
        QCOMPARE(own.first(), QStringLiteral("0"));
        QCOMPARE(own.last(), QStringLiteral("49"));
    }

    // The 51st vpn_on line, and "after clear" is the 52nd. Clearing keeps the budgets, so the two
    // must still fit under 60 for the second one to be written.
    SupportLog::log(Event::VpnOn, QStringLiteral("before clear"));
    platform::testing::waitFor(SupportLog::clearAll());
    SupportLog::log(Event::VpnOn, QStringLiteral("after clear"));
    bool called = false;
    SupportLog::Snapshot viaCallback;
    // The callback writes to locals by reference, so the test must not go on to its end before it
    // has run.
    SupportLog::exportSnapshot(QStringLiteral("H\n"), [&](SupportLog::Snapshot s) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        viaCallback = std::move(s);
        called = true;
    });
    // The callback arrives on the main thread, so the wait has to keep the event loop turning; a
    // blocking wait here would hold it up for good.
    QTRY_VERIFY(called);
    // The header line and "after clear". The line from before the clearing is gone, which shows
    // that the queue kept the order of the calls.
    QCOMPARE(viaCallback.lines.size(), 2);
    QVERIFY(viaCallback.lines[1].endsWith(" vpn_on after clear"));
    // Stopped before the environment is reset and before `group`, `env` and `dir` are destroyed,
    // so no task is left that could still use them.
    queue.stop();
    SupportLog::setEnvironment({});
}

void TestSupportLog::exportHeaderLayout()
{
    SupportLog::setDeviceIdProvider([] { return QStringLiteral("ABC-123"); });
    const QString header = SupportLog::exportHeader();
    const QStringList lines = header.split('\n');
    // Two lines, each with its newline, and the empty piece after the last one. The log lines of
    // an export can follow directly.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("ID: ABC-123"));
    QVERIFY(lines[2].isEmpty());
    // Captures the version, the text in brackets and the processor name; the system version must
    // have three numbers.
    QRegularExpression layout(
        QStringLiteral("^App: Linux (\\d+\\.\\d+\\.\\d+) \\(([^)]+)\\), OS \\d+\\.\\d+\\.\\d+, (\\S+)$"));
    const auto m = layout.match(lines[1]);
    QVERIFY2(m.hasMatch(), qPrintable(lines[1]));
    QCOMPARE(m.captured(1), QStringLiteral(VELMORA_TEST_APP_VERSION));
    // The name is compared on x86_64 only. On another processor the captured text is compared with
    // itself, and the pattern alone decides.
    QCOMPARE(m.captured(3), QSysInfo::currentCpuArchitecture() == "x86_64" ? QStringLiteral("x86_64") : m.captured(3));

    // A provider that returns an empty ID and no provider at all give the same "unknown". The last
    // call also leaves no provider behind for the tests that follow.
    SupportLog::setDeviceIdProvider([] { return QString(); });
    QVERIFY(SupportLog::exportHeader().startsWith("ID: unknown\n"));
    SupportLog::setDeviceIdProvider({});
    QVERIFY(SupportLog::exportHeader().startsWith("ID: unknown\n"));
}

// The system defaults: the log's own queue, the application support and runtime folders, the
// group container's "diag" folder and the group suite as another process writes it.
void TestSupportLog::defaultEnvironmentReadsTheGroupSuiteAndContainer()
{
    SupportLog::setEnvironment({});
    const auto diag = platform::tunnelDiagFolder();
    QVERIFY(diag);
    QVERIFY(QDir().mkpath(*diag));
    // QFile::copy does not overwrite, so the folder must not hold these files when the test
    // starts.
    for (const char *name : {"session.rec", "hb.rec", "events.1.log", "events.log"})
        QVERIFY(QFile::copy(VELMORA_FIXTURE_PATH("/diag/sample/") + name, *diag + '/' + name));
    // A second instance over the suite's file, as the tunnel extension would write it.
    platform::KeyValueStore suite(platform::KeyValueStore::group().path(), platform::KeyValueStore::Sharing::Shared);
    // Written through this second instance, so the log sees the values only if its own view of the
    // suite picks up changes made to the file by others.
    suite.setInt("iosFixes.diagRecorderEnabled", 1);
    suite.setInt("iosFixes.diagExportRaw", 1);

    SupportLog::log(Event::VpnOn, QStringLiteral("default"));
    auto snapshot = platform::testing::waitFor(SupportLog::exportSnapshot(QStringLiteral("H\n")));
    // The header and the one line just logged. This needs a default log folder without day files
    // from before.
    QCOMPARE(snapshot.lines.size(), 2);
    QVERIFY(snapshot.lines[1].endsWith(" vpn_on default"));
    QVERIFY(snapshot.text.contains("\n=== diag (raw, diagExportRaw=1) ===\n--- session.rec ---\n"));
    const QString exportFile = platform::paths::runtime() + "/velmora_support_log.txt";
    QCOMPARE(snapshot.file, std::optional<QString>(exportFile));
    QCOMPARE(modeOf(exportFile), mode_t(0600));
    const QString logs = platform::paths::applicationSupport() + "/support_logs";
    QCOMPARE(modeOf(logs), mode_t(0700));
    QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 1);

    // The key is changed between two exports with no new setEnvironment() call, so the log has to
    // read it again for each export.
    suite.setInt("iosFixes.diagExportRaw", 0);
    snapshot = platform::testing::waitFor(SupportLog::exportSnapshot(QStringLiteral("H\n")));
    QVERIFY(!snapshot.text.contains("=== diag"));
    // The raw export asks for the recorder as well.
    suite.setInt("iosFixes.diagExportRaw", 1);
    suite.setInt("iosFixes.diagRecorderEnabled", 0);
    snapshot = platform::testing::waitFor(SupportLog::exportSnapshot(QStringLiteral("H\n")));
    QVERIFY(!snapshot.text.contains("=== diag"));
    // Exporting adds nothing to the log: after three exports there is still one line below the
    // header.
    QCOMPARE(snapshot.lines.size(), 2);

    platform::testing::waitFor(SupportLog::clearAll());
    QVERIFY(QDir(logs).entryList(QDir::Files).isEmpty());
    QVERIFY(!QFileInfo::exists(exportFile));
}

int main(int argc, char **argv)
{
    // A zone east of UTC, so that the local day and the UTC day differ in the tests.
    qputenv("TZ", "MSK-3");
    // In a POSIX zone string the sign counts westward, so MSK-3 lies three hours east of UTC.
    // tzset() makes the C library take it up before anything converts a time to local.
    tzset();
    // The callback test needs this object: it uses qApp and its thread, and waits for an event to
    // be delivered there.
    QCoreApplication app(argc, argv);
    TestSupportLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_supportlog.moc"
