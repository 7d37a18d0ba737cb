/*
 * Tests StatisticsManager: sampling traffic counters into byte counts and speeds, recording
 * sessions, and keeping history, daily figures and totals within their limits. Harness gives it
 * fake counters, two key-value stores and a clock moved by hand, so a sample happens when a test
 * advances the time. Values of the running session go to the group store; finished sessions, days
 * and totals go to the app store. The usual order is startSession, startTrafficMonitoring,
 * counters set, clock advanced, endSession. The last tests cover the JSON form of the records, and
 * main sets the time zone that the daily figures depend on.
 */
#include "diagnostics/statisticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/manualclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <time.h>

using namespace std::chrono_literals;

namespace {

// Stands in for the tunnel's running totals: the values stay put until a test changes them, and
// may also fall.
struct FakeCounters : TrafficCounters {
    quint64 rx = 0;
    quint64 tx = 0;
    quint64 bytesReceived() const override { return rx; }
    quint64 bytesSent() const override { return tx; }
};

// 2025-03-01 10:00:00 UTC, 13:00 local time in the tests' zone.
const QDateTime kStart = QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC);

struct Harness {
    platform::ManualClock clock{kStart};
    FakeCounters counters;
    platform::KeyValueStore app;
    platform::KeyValueStore group;
    // One clock fills both clock places, so advance() moves the wall time and fires the timers
    // together. Declared last because it holds pointers to the members above, which have to
    // outlive it.
    StatisticsManager stats{{&counters, &app, &group, &clock, &clock}};

    QList<ConnectionSession> history() const { return stats.loadConnectionHistory(); }
    QList<DailyStats> days() const { return stats.loadDailyStats(); }
    // One session of `length` carrying the given counters at its last sample.
    void session(std::chrono::milliseconds length, quint64 rx, quint64 tx)
    {
        stats.startSession();
        stats.startTrafficMonitoring();
        // Set before the clock moves, since the samples are taken while it advances.
        counters.rx = rx;
        counters.tx = tx;
        clock.advance(length);
        stats.endSession();
        // Reset after the session is recorded, so the next one begins with counters at 0.
        counters.rx = counters.tx = 0;
    }
};

} // namespace

class TestStatistics : public QObject {
    Q_OBJECT
private slots:
    void samplingPublishesCountersAndSpeeds();
    void clockMovedBackKeepsSpeeds();
    void fallingCounterHoldsSpeedAtZero();
    void sessionIsRecordedAndMirrored();
    void endWithoutSessionRecordsNothing();
    void reassertKeepsTheOpenSession();
    void historyKeepsTheLast100();
    void dailyStatsAddUpPerLocalDay();
    void dailyStatsKeepTheLast60Days();
    void damagedHistoryStartsOverButTotalsSurvive();
    void recordsRoundTripAndFailWhole_data();
    void recordsRoundTripAndFailWhole();
};

void TestStatistics::samplingPublishesCountersAndSpeeds()
{
    Harness h;
    QSignalSpy speedSpy(&h.stats, &StatisticsManager::downloadSpeedChanged);
    // A sample is one write of the shared suite: whoever hears of it sees both counters.
    QList<std::optional<qint64>> seenOut;
    connect(&h.group, &platform::KeyValueStore::changed, this,
            [&](const QString &) { seenOut << h.group.intValue("currentSessionBytesOut"); });
    h.counters.rx = 1000;
    h.counters.tx = 500;
    h.stats.startTrafficMonitoring();
    QVERIFY(h.stats.isTrafficRunning());
    h.clock.advance(500ms);
    // Two notices for one sample, and the sent counter already reads 500 at the first. Written one
    // value at a time, it could still be missing there.
    QCOMPARE(seenOut, (QList<std::optional<qint64>>{500, 500}));
    // The first sample measures from 0.
    QCOMPARE(h.stats.currentBytesReceived(), 1000);
    // 1000 bytes in half a second make 2000 a second; the 500 sent make 1000.
    QCOMPARE(h.stats.downloadSpeed(), 2000);
    QCOMPARE(h.stats.uploadSpeed(), 1000);
    QCOMPARE(h.group.intValue("currentSessionBytesIn"), 1000);
    QCOMPARE(h.group.intValue("currentSessionBytesOut"), 500);
    // Counters refresh once a second: an unchanged sample reads 0, the next one a second's worth.
    h.clock.advance(500ms);
    QCOMPARE(h.stats.downloadSpeed(), 0);
    h.counters.rx = 4000;
    h.clock.advance(500ms);
    // (4000 - 1000) bytes over 0.5 s.
    QCOMPARE(h.stats.downloadSpeed(), 6000);
    QCOMPARE(h.stats.currentBytesReceived(), 4000);
    QVERIFY(speedSpy.count() >= 4);
    // Restarting the sampling starts from 0 again.
    h.stats.startTrafficMonitoring();
    QCOMPARE(h.stats.currentBytesReceived(), 0);
    h.clock.advance(500ms);
    // The counter still stands at 4000 and is measured from 0 again: 4000 over 0.5 s.
    QCOMPARE(h.stats.downloadSpeed(), 8000);
    // The restart replaced the sampling timer; a second one would sample twice as often.
    QCOMPARE(h.clock.pendingTimers(), std::size_t(1));
}

// With the wall clock set back 10 s, the next sample comes 9.5 s before the previous one, so no
// rate can be worked out. The old speed stays, while the byte count still follows the counter.
void TestStatistics::clockMovedBackKeepsSpeeds()
{
    Harness h;
    h.stats.startTrafficMonitoring();
    h.counters.rx = 1000;
    h.clock.advance(500ms);
    QCOMPARE(h.stats.downloadSpeed(), 2000);
    h.clock.setWallTime(h.clock.now().addSecs(-10));
    h.counters.rx = 5000;
    h.clock.advance(500ms);
    QCOMPARE(h.stats.downloadSpeed(), 2000);
    QCOMPARE(h.stats.currentBytesReceived(), 5000);
}

void TestStatistics::fallingCounterHoldsSpeedAtZero()
{
    Harness h;
    h.stats.startTrafficMonitoring();
    h.counters.rx = 1000;
    h.clock.advance(500ms);
    h.counters.rx = 100; // the tunnel restarted its counters
    h.clock.advance(500ms);
    // 100 - 1000 would give a negative speed.
    QCOMPARE(h.stats.downloadSpeed(), 0);
    QCOMPARE(h.stats.currentBytesReceived(), 100);
    // The counter is unsigned and the published value signed, so a reading above the signed
    // maximum is capped there and does not turn negative.
    h.counters.rx = std::numeric_limits<quint64>::max();
    h.clock.advance(500ms);
    QCOMPARE(h.stats.currentBytesReceived(), std::numeric_limits<qint64>::max());
}

void TestStatistics::sessionIsRecordedAndMirrored()
{
    Harness h;
    h.stats.startSession();
    QVERIFY(h.stats.hasSession());
    // The group store holds the start as seconds since 1970, unlike the JSON records, which count
    // from 2001.
    QCOMPARE(h.group.doubleValue("currentSessionStartTime"), double(kStart.toSecsSinceEpoch()));
    QVERIFY(!h.stats.isTrafficRunning()); // connecting: no sampling yet
    h.stats.startTrafficMonitoring();
    h.counters.rx = 3000;
    h.counters.tx = 1000;
    h.clock.advance(90s);
    h.stats.endSession();

    QVERIFY(!h.stats.hasSession());
    QVERIFY(!h.stats.isTrafficRunning());
    // Ending the session also stops the sampling timer.
    QCOMPARE(h.clock.pendingTimers(), std::size_t(0));
    QCOMPARE(h.stats.currentBytesReceived(), 0);
    QCOMPARE(h.stats.downloadSpeed(), 0);
    // The start time is removed, while the byte counts below stay as keys with the value 0.
    QVERIFY(!h.group.contains("currentSessionStartTime"));
    QCOMPARE(h.group.intValue("currentSessionBytesIn"), 0);
    QCOMPARE(h.group.intValue("currentSessionBytesOut"), 0);

    const auto history = h.history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].startTime, kStart);
    QCOMPARE(history[0].endTime, std::optional<QDateTime>(kStart.addSecs(90)));
    QCOMPARE(history[0].bytesReceived, 3000);
    QCOMPARE(history[0].bytesSent, 1000);
    QCOMPARE(h.app.intValue("totalBytesReceived"), 3000);
    QCOMPARE(h.app.intValue("totalBytesSent"), 1000);
    const auto days = h.days();
    QCOMPARE(days.size(), 1);
    // The id is the local date, here the same as the UTC one.
    QCOMPARE(days[0].id(), QStringLiteral("2025-03-01"));
    QCOMPARE(days[0].connectionTime, 90.0);
    QCOMPARE(days[0].sessionsCount, 1);
}

// Sampling can run without a session. Ending then still clears the live values, even a start time
// left over in the store, but adds nothing to history, days or totals: the 100 bytes sampled leave
// the total at 7.
void TestStatistics::endWithoutSessionRecordsNothing()
{
    Harness h;
    h.app.setInt("totalBytesReceived", 7);
    h.group.setDouble("currentSessionStartTime", 1.0);
    h.stats.startTrafficMonitoring();
    h.counters.rx = 100;
    h.clock.advance(500ms);
    h.stats.endSession();
    QVERIFY(!h.app.contains("connectionHistory"));
    QVERIFY(!h.app.contains("dailyStats"));
    QCOMPARE(h.app.intValue("totalBytesReceived"), 7);
    QCOMPARE(h.stats.currentBytesReceived(), 0);
    QVERIFY(!h.group.contains("currentSessionStartTime"));
    QCOMPARE(h.group.intValue("currentSessionBytesIn"), 0);
}

// connected -> connecting -> connected: the tunnel control starts a session again while one is
// open. The open one keeps running and is recorded once, with all its traffic.
void TestStatistics::reassertKeepsTheOpenSession()
{
    Harness h;
    h.stats.startSession();
    h.stats.startTrafficMonitoring();
    const QUuid id = h.stats.currentSession()->id;
    h.counters.rx = 1000;
    h.clock.advance(10s);
    h.stats.startSession();
    // The same id shows that the second startSession() did not replace the open session.
    QCOMPARE(h.stats.currentSession()->id, id);
    QCOMPARE(h.stats.currentSession()->startTime, kStart);
    QCOMPARE(h.group.doubleValue("currentSessionStartTime"), double(kStart.toSecsSinceEpoch()));
    h.stats.startTrafficMonitoring();
    // The counter is a running total, so the session ends with 2500 and not with 1000 + 2500.
    h.counters.rx = 2500;
    h.clock.advance(10s);
    h.stats.endSession();
    const auto history = h.history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].id, id);
    QCOMPARE(history[0].bytesReceived, 2500);
    QCOMPARE(history[0].endTime, std::optional<QDateTime>(kStart.addSecs(20)));
    QCOMPARE(h.app.intValue("totalBytesReceived"), 2500);
}

// Session i carries i bytes, so the values tell which records are left: of 101 the first is
// dropped, and the list runs from 2 to 101.
void TestStatistics::historyKeepsTheLast100()
{
    Harness h;
    for (int i = 1; i <= 101; ++i)
        h.session(1s, quint64(i), 0);
    const auto history = h.history();
    QCOMPARE(history.size(), 100);
    QCOMPARE(history.first().bytesReceived, 2);
    QCOMPARE(history.last().bytesReceived, 101);
    // The total still includes the dropped session: 1 + 2 + ... + 101 = 5151.
    QCOMPARE(h.app.intValue("totalBytesReceived"), 101 * 102 / 2);
}

void TestStatistics::dailyStatsAddUpPerLocalDay()
{
    Harness h;
    // 23:50 local (20:50 UTC) to 00:10 the next local day: all of it counts for the day it ended.
    h.clock.setWallTime(QDateTime(QDate(2025, 3, 1), QTime(20, 50), Qt::UTC));
    h.session(20min, 100, 10);
    // Runs from 00:10 to 00:20 local time, so it joins the same day: 1200 s and 600 s make 1800.
    h.session(10min, 50, 5);
    auto days = h.days();
    QCOMPARE(days.size(), 1);
    QCOMPARE(days[0].id(), QStringLiteral("2025-03-02"));
    // Local time is three hours ahead of UTC, so 2 March begins at 21:00 UTC on 1 March.
    QCOMPARE(days[0].date, QDateTime(QDate(2025, 3, 1), QTime(21, 0), Qt::UTC)); // local midnight
    QCOMPARE(days[0].connectionTime, 1800.0);
    QCOMPARE(days[0].sessionsCount, 2);
    QCOMPARE(days[0].totalBytesReceived, 150);
    QCOMPARE(days[0].totalBytesSent, 15);
}

void TestStatistics::dailyStatsKeepTheLast60Days()
{
    Harness h;
    QJsonArray stored;
    // Stored oldest first, with the received bytes equal to the day's age. Today's session makes
    // 61 days, the one of age 60 goes, and 59 comes first.
    for (int i = 60; i >= 1; --i) {
        DailyStats d{QDateTime(kStart.toLocalTime().date().addDays(-i), QTime(0, 0), Qt::LocalTime), i, 0, 1, 1};
        stored.append(d.toJson());
    }
    h.app.setBytes("dailyStats", QJsonDocument(stored).toJson());
    h.session(1s, 5, 0);
    const auto days = h.days();
    QCOMPARE(days.size(), 60);
    QCOMPARE(days.first().totalBytesReceived, 59); // the oldest day went
    QCOMPARE(days.last().id(), QStringLiteral("2025-03-01"));
}

void TestStatistics::damagedHistoryStartsOverButTotalsSurvive()
{
    Harness h;
    h.session(1s, 100, 10);
    // The closing bracket is missing, so the text does not parse and the next session starts a new
    // list.
    h.app.setBytes("connectionHistory", "[{\"id\": 1}");
    h.session(1s, 200, 20);
    const auto history = h.history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].bytesReceived, 200);
    // Totals have keys of their own, so they outlast the damaged list: 100 + 200.
    QCOMPARE(h.app.intValue("totalBytesReceived"), 300);
    QCOMPARE(h.app.intValue("totalBytesSent"), 30);
    // A value of another kind reads as no history.
    h.app.setString("connectionHistory", "[]");
    QVERIFY(h.history().isEmpty());
}

// A session list decodes whole or not at all. The end time may be missing or null; the other
// fields are required, and each must have the right kind.
void TestStatistics::recordsRoundTripAndFailWhole_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("sessions"); // -1: the array fails
    const QByteArray good =
        R"({"id":"0F2C5B8E-7F9A-4E1B-9C3D-2A6B8E4F1D7C","startTime":762516000.5,"bytesReceived":1,"bytesSent":2})";
    QTest::newRow("no end time") << "[" + good + "]" << 1;
    QTest::newRow("null end time")
        << QByteArray(
               R"([{"id":"0F2C5B8E-7F9A-4E1B-9C3D-2A6B8E4F1D7C","startTime":1,"endTime":null,"bytesReceived":1,"bytesSent":2}])")
        << 1;
    // The same id twice is accepted: decoding does not look for duplicates.
    QTest::newRow("two") << "[" + good + "," + good + "]" << 2;
    QTest::newRow("missing bytes")
        << QByteArray(R"([{"id":"0F2C5B8E-7F9A-4E1B-9C3D-2A6B8E4F1D7C","startTime":1,"bytesReceived":1}])") << -1;
    // The valid first record is not rescued when the second one fails.
    QTest::newRow("one bad element fails all") << "[" + good + ",{}]" << -1;
    // 1.5 is refused and not cut down to 1.
    QTest::newRow("fraction where an integer belongs")
        << QByteArray(
               R"([{"id":"0F2C5B8E-7F9A-4E1B-9C3D-2A6B8E4F1D7C","startTime":1,"bytesReceived":1.5,"bytesSent":2}])")
        << -1;
    QTest::newRow("string date")
        << QByteArray(
               R"([{"id":"0F2C5B8E-7F9A-4E1B-9C3D-2A6B8E4F1D7C","startTime":"1","bytesReceived":1,"bytesSent":2}])")
        << -1;
    QTest::newRow("bad id") << QByteArray(R"([{"id":"nope","startTime":1,"bytesReceived":1,"bytesSent":2}])") << -1;
    QTest::newRow("object") << QByteArray("{}") << -1;
}

void TestStatistics::recordsRoundTripAndFailWhole()
{
    QFETCH(QByteArray, json);
    QFETCH(int, sessions);
    const auto decoded = statsjson::decodeArray<ConnectionSession>(json);
    // Rows marked -1 must fail to decode, and end at the return below.
    QCOMPARE(decoded.has_value(), sessions >= 0);
    if (!decoded) return;
    QCOMPARE(decoded->size(), sessions);
    // Encoding gives the same records back, with upper-case ids and dates since 2001.
    const QByteArray encoded = statsjson::encodeArray(*decoded);
    QCOMPARE(statsjson::decodeArray<ConnectionSession>(encoded), decoded);
    const QJsonObject first = QJsonDocument::fromJson(encoded).array().first().toObject();
    QCOMPARE(first.value("id").toString(), QStringLiteral("0F2C5B8E-7F9A-4E1B-9C3D-2A6B8E4F1D7C"));
    // A session without an end time is written without the key, even where the input had null.
    QVERIFY(!first.contains("endTime"));
    // Picks the row built from the record with start 762516000.5. Counted in seconds from the
    // start of 2001 in UTC, that is 10:00:00.5 on 1 March 2025.
    if (sessions == 2)
        QCOMPARE(decoded->first().startTime, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC).addMSecs(500));
}

int main(int argc, char **argv)
{
    // In this POSIX form the sign is reversed: MSK-3 is three hours ahead of UTC, with no summer
    // time. It has to be set before local times are worked out, hence a main of its own. kStart is
    // built earlier, but in UTC, so the zone does not affect it.
    qputenv("TZ", "MSK-3");
    tzset();
    QCoreApplication app(argc, argv);
    TestStatistics test;
    // The result is nonzero when a test fails, and becomes the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statistics.moc"
