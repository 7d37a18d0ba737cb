/*
 * Checks AlertManager's rules for showing, dismissing, restoring and pruning alerts, then a few
 * text helpers. A case builds a Registry, whose settings store, manual clock and event list stand
 * behind one manager, so nothing carries over between cases. Time moves where a case advances the
 * clock, which lets lifetimes and the 30-day limit be tested to the second. Results are read back
 * through the manager, from the reported events or from the stored bytes.
 */
#include "home/alertmanager.h"
#include "home/hometext.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/manualclock.h"

#include <QTest>

using namespace home;
using namespace std::chrono_literals;

namespace {

struct Registry {
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    QList<QMap<QString, QString>> events;
    // Declared last: it holds pointers to the store and the clock and its callback appends to
    // events, so those must be built before it and destroyed after it.
    AlertManager alerts{AlertManager::Environment{&defaults, &clock, [this](const auto &p) { events << p; }}};
};

api::InfoAlert alert(std::optional<QString> id, std::optional<QString> type, std::optional<qint64> minutes = {})
{
    api::InfoAlert a;
    a.id = std::move(id);
    a.type = std::move(type);
    a.durationMinutes = minutes;
    return a;
}

} // namespace

class TestAlertManager : public QObject {
    Q_OBJECT
private slots:
    void showRules();
    void dismissAndRestore();
    void cleanupKeepsTheNewestAndTheCurrent();
    void damagedStoreReadsEmpty();
    void textHelpers();
};

void TestAlertManager::showRules()
{
    Registry r;
    QVERIFY(!r.alerts.shouldShow(alert("a", "")));
    // The alert with a blank type was refused above, and a refused alert must not start a
    // lifetime.
    QVERIFY(!r.alerts.firstShownDate("a"));

    // An alert without id is shown every time; its first show is reported once, as "legacy".
    r.alerts.dismiss("legacy");
    QVERIFY(r.alerts.shouldShow(alert(std::nullopt, "alert")));
    QVERIFY(r.alerts.shouldShow(alert(QString(), "alert")));
    QCOMPARE(r.events.count(QMap<QString, QString>{{"id", "legacy"}, {"type", "alert"}}), 1);

    // A zero lifetime: shown on the first check, expired on every later one.
    QVERIFY(r.alerts.shouldShow(alert("z", "alert", 0)));
    QVERIFY(!r.alerts.shouldShow(alert("z", "alert", 0)));

    // Five minutes from the first show; the remaining time is none before it, never negative after.
    QVERIFY(!r.alerts.remainingTime("f", 5));
    QVERIFY(r.alerts.shouldShow(alert("f", "alert", 5)));
    r.clock.advance(4min);
    QCOMPARE(r.alerts.remainingTime("f", 5), std::optional<double>(60.0));
    r.clock.advance(2min);
    // 300 s of lifetime less the 360 s passed would be -60, which is reported as 0.0; at four
    // minutes it was 300 - 240 = 60.0.
    QCOMPARE(r.alerts.remainingTime("f", 5), std::optional<double>(0.0));
    QVERIFY(!r.alerts.shouldShow(alert("f", "alert", 5)));
    // A huge lifetime saturates instead of wrapping into the past.
    QVERIFY(r.alerts.shouldShow(alert("h", "alert", std::numeric_limits<qint64>::max())));
    // Taken as minutes, the largest qint64 times 60 no longer fits in 64 bits.
    QVERIFY(!r.alerts.isExpired("h", std::numeric_limits<qint64>::max()));
}

void TestAlertManager::dismissAndRestore()
{
    Registry r;
    QVERIFY(r.alerts.shouldShow(alert("a", "alert")));
    const QDateTime firstShown = r.clock.now();
    r.clock.advance(10s);
    r.alerts.dismiss("a");
    r.clock.advance(10s);
    r.alerts.dismiss("a");
    const auto list = r.alerts.loadDismissedAlerts();
    // The second dismissal, 20 s after the show, updates the record of the first instead of adding
    // one: its date moves on and the first show stays.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].firstShownAt, firstShown);
    QCOMPARE(list[0].dismissedAt, r.clock.now());
    QVERIFY(!r.alerts.shouldShow(alert("a", "alert")));
    // Stored with the reference date of 2001: 1'700'000'000 s since 1970 is 721'692'800 since 2001.
    QVERIFY(r.defaults.bytesValue("firstShownAlerts")->contains("721692800"));

    r.alerts.restore("never-dismissed");
    // Restoring an id that has no record still reports the undo.
    QCOMPARE(r.events.last().value("action"), QString("undo_dismiss"));
    r.alerts.restore("a");
    QVERIFY(r.alerts.shouldShow(alert("a", "alert")));
}

void TestAlertManager::cleanupKeepsTheNewestAndTheCurrent()
{
    Registry r;
    // Advancing a second per dismissal gives 25 distinct times, so old24 is the newest and the
    // cleanup to 20 drops old0 to old4.
    for (int i = 0; i < 25; ++i) {
        r.clock.advance(1s);
        r.alerts.dismiss(QString("old%1").arg(i));
    }
    r.alerts.cleanup(std::nullopt);
    auto list = r.alerts.loadDismissedAlerts();
    QCOMPARE(list.size(), 20);
    QCOMPARE(list.first().alertId, QString("old24"));
    QCOMPARE(list.last().alertId, QString("old5"));

    // Three records of the current alert stay, plus the 17 newest others.
    QList<DismissedAlert> mixed = list;
    for (int i = 0; i < 3; ++i)
        mixed.append({"cur", r.clock.now(), r.clock.now().addSecs(-100'000'000)});
    r.alerts.saveDismissedAlerts(mixed);
    r.alerts.cleanup(QString("cur"));
    list = r.alerts.loadDismissedAlerts();
    // 23 records went in; the current alert's three count towards the limit of 20, which leaves
    // room for 17 others.
    QCOMPARE(list.size(), 20);
    QCOMPARE(std::count_if(list.begin(), list.end(), [](const auto &d) { return d.alertId == "cur"; }), 3);

    // Nothing to prune: nothing is written.
    const QByteArray before = *r.defaults.bytesValue("dismissedAlerts");
    r.alerts.saveDismissedAlerts({{"x", r.clock.now(), r.clock.now()}, {"y", r.clock.now(), r.clock.now()}});
    const QByteArray stored = *r.defaults.bytesValue("dismissedAlerts");
    QVERIFY(before != stored);
    int writes = 0;
    connect(&r.defaults, &platform::KeyValueStore::changed, this, [&] { ++writes; });
    r.alerts.cleanup(QString("x"));
    QCOMPARE(writes, 0);

    // First shows older than 30 days go, except the current alert's.
    r.alerts.registerFirstShown("stale");
    r.alerts.registerFirstShown("current");
    // One second past the limit for stale and current; fresh is registered afterwards, at age
    // zero.
    r.clock.advance(std::chrono::seconds(AlertManager::kKeepSeconds + 1));
    r.alerts.registerFirstShown("fresh");
    r.alerts.cleanup(QString("current"));
    const auto map = r.alerts.loadFirstShownAlerts();
    QCOMPARE(map.keys(), QStringList({"current", "fresh"}));
}

void TestAlertManager::damagedStoreReadsEmpty()
{
    Registry r;
    r.defaults.setBytes("dismissedAlerts", R"([{"alertId":"a","firstShownAt":1}])");
    r.defaults.setBytes("firstShownAlerts", "not json");
    QVERIFY(r.alerts.loadDismissedAlerts().isEmpty());
    QVERIFY(r.alerts.loadFirstShownAlerts().isEmpty());
    // An unreadable store acts like a fresh one, so the alert is shown instead of being held back.
    QVERIFY(r.alerts.shouldShow(alert("a", "alert")));
}

void TestAlertManager::textHelpers()
{
    const QList<std::pair<quint64, QString>> bytes = {{0, "0 B"},        {1, "1 B"},        {1023, "1023 B"},
                                                      {1024, "1.00 KB"}, {1536, "1.50 KB"}, {1073741824, "1.00 GB"}};
    for (const auto &[n, text] : bytes)
        QCOMPARE(formatBytes(n), text);
    // Blank candidates are passed over and the first one with text comes back trimmed;
    // firstNonEmpty below does not trim, so a single space counts as text there.
    QCOMPARE(trimmedServerMessage({std::nullopt, QString(" \n "), QString("  ok\n")}), std::optional<QString>("ok"));
    QCOMPARE(trimmedServerMessage({std::nullopt}), std::nullopt);
    QCOMPARE(firstNonEmpty({std::nullopt, QString(), QString(" ")}), std::optional<QString>(" "));
}

QTEST_GUILESS_MAIN(TestAlertManager)
#include "tst_alertmanager.moc"
