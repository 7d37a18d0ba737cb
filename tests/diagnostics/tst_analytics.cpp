/*
 * Tests how AnalyticsManager turns network path updates into notices and events, how it holds back
 * the app-opened event until the configuration allows it, and which parameters its typed calls
 * produce. Harness joins a hub to a configuration switched by hand and to a fake monitor, and
 * records the tracked events and the posted notices. Tests drive the hub directly and compare
 * those two lists right afterwards. The notices pass through the shared NotificationHub, which the
 * tests have in common, while the rest of the state is built anew in each.
 */
#include "diagnostics/analyticsmanager.h"
#include "platform/notify/notificationhub.h"
#include "platform/pathmonitor/pathmonitor.h"
#include "testing/fakepathmonitor.h"

#include <QSignalSpy>
#include <QTest>

using Parameters = AnalyticsManager::Parameters;
using platform::PathStatus;

namespace {

// Both flags start false, so a new Harness has no configuration yet.
struct FakeConfig : AnalyticsConfigSource {
    bool loaded = false;
    bool active = false;
    bool hasCurrentResponse() const override { return loaded; }
    bool isActive() const override { return active; }
};

// A hub with a fake monitor; records what it tracks and what it posts.
struct Harness {
    FakeConfig config;
    int monitorsMade = 0;
    // The hub owns the monitor; a QPointer does not, and turns null when the monitor is deleted.
    QPointer<platform::FakePathMonitor> monitor;
    // The factory writes to monitorsMade and monitor, and the hub keeps the address of config, so
    // these three are declared before the hub.
    AnalyticsManager hub{&config, [this] {
                             ++monitorsMade;
                             monitor = new platform::FakePathMonitor;
                             return monitor.data();
                         }};
    QList<Parameters> events;
    QStringList posted;
    // Declared last and so destroyed first: the connection to tracked ends before the lists its
    // lambda writes to are gone.
    QObject context;

    Harness()
    {
        QObject::connect(&hub, &AnalyticsManager::tracked, &context, [this](const Parameters &p) { events << p; });
        for (const char *name : {AnalyticsManager::kNetworkLost, AnalyticsManager::kNetworkRestored})
            platform::NotificationHub::shared().observe(QLatin1String(name), &context,
                                                        [this, name](const QVariantMap &) { posted << name; });
    }
};

} // namespace

// Test data columns hold their values as meta types. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<PathStatus>)

class TestAnalytics : public QObject {
    Q_OBJECT
private slots:
    void pathUpdates_data();
    void pathUpdates();
    void monitorStartsOnce();
    void monitorOutlivingTheHubIsIgnored();
    void appOpenedWaitsForConfiguration();
    void pendingAppOpenedStaysWhileActive();
    void typedEvents_data();
    void typedEvents();
};

void TestAnalytics::pathUpdates_data()
{
    QTest::addColumn<QList<PathStatus>>("updates");
    QTest::addColumn<QStringList>("posted");
    QTest::addColumn<int>("events"); // the empty event raised on each change after the first
    const auto sat = PathStatus::Satisfied, unsat = PathStatus::Unsatisfied, req = PathStatus::RequiresConnection;
    // A first update that is satisfied posts nothing, since no loss came before it.
    QTest::newRow("first satisfied") << QList{sat} << QStringList{} << 0;
    QTest::newRow("first satisfied then lost") << QList{sat, unsat} << QStringList{"NetworkLost"} << 1;
    // A first loss is posted, yet raises no event: there was no earlier state to change from.
    QTest::newRow("first unsatisfied") << QList{unsat} << QStringList{"NetworkLost"} << 0;
    QTest::newRow("lost then restored") << QList{unsat, sat} << QStringList{"NetworkLost", "NetworkRestored"} << 1;
    // Repeats count for nothing: four updates hold one change, so one notice and one event.
    QTest::newRow("same twice") << QList{sat, sat, unsat, unsat} << QStringList{"NetworkLost"} << 1;
    QTest::newRow("requires connection is lost")
        << QList{sat, req, sat} << QStringList{"NetworkLost", "NetworkRestored"} << 2;
    // Both states count as not satisfied, so the second update is no change.
    QTest::newRow("requires connection then unsatisfied") << QList{req, unsat} << QStringList{"NetworkLost"} << 0;
}

void TestAnalytics::pathUpdates()
{
    QFETCH(QList<PathStatus>, updates);
    QFETCH(QStringList, posted);
    QFETCH(int, events);
    Harness h;
    // h.monitor is null until the factory has run, and the loop below relies on it.
    h.hub.startNetworkMonitoring();
    for (PathStatus s : updates)
        h.monitor->send(s);
    // No event loop runs between the sends and these checks, so the hub has to post and track
    // synchronously.
    QCOMPARE(h.posted, posted);
    QCOMPARE(h.events.size(), events);
    for (const Parameters &p : h.events)
        QVERIFY(p.isEmpty());
    // Takes the last update of the row, so a row needs at least one.
    QCOMPARE(h.hub.lastNetworkSatisfied(), std::optional<bool>(updates.last() == PathStatus::Satisfied));
}

void TestAnalytics::monitorStartsOnce()
{
    Harness h;
    QVERIFY(!h.hub.isMonitoring());
    // No value means that nothing has been heard yet, which is different from false, a lost
    // network.
    QCOMPARE(h.hub.lastNetworkSatisfied(), std::nullopt);
    h.hub.startNetworkMonitoring();
    // The second start must neither build another monitor nor start the first one again.
    h.hub.startNetworkMonitoring();
    QCOMPARE(h.monitorsMade, 1);
    QCOMPARE(h.monitor->startCount, 1);
}

// The outer monitor lives on after the hub and reaches it through an inner one that the hub owns.
// Once the hub is gone, further updates must not post.
void TestAnalytics::monitorOutlivingTheHubIsIgnored()
{
    auto *config = new FakeConfig;
    platform::FakePathMonitor monitor;
    QStringList posted;
    QObject context;
    platform::NotificationHub::shared().observe(QStringLiteral("NetworkLost"), &context,
                                                [&](const QVariantMap &) { posted << "lost"; });
    {
        // The hub owns what the factory gives; hand it one that is parented elsewhere.
        AnalyticsManager hub(config, [&] {
            auto *m = new platform::FakePathMonitor;
            // Signal to signal: whatever the outer monitor sends, the inner one emits again, until
            // the inner one is destroyed and the connection ends with it.
            QObject::connect(&monitor, &platform::FakePathMonitor::pathUpdated, m,
                             &platform::FakePathMonitor::pathUpdated);
            return m;
        });
        hub.startNetworkMonitoring();
        monitor.send(PathStatus::Unsatisfied);
        QCOMPARE(posted.size(), 1);
    }
    // Satisfied goes first because a second Unsatisfied in a row would be a repeat. A hub still
    // listening would see a new loss here and bring the count to 2.
    monitor.send(PathStatus::Satisfied);
    monitor.send(PathStatus::Unsatisfied);
    QCOMPARE(posted.size(), 1);
    delete config;
}

void TestAnalytics::appOpenedWaitsForConfiguration()
{
    Harness h;
    h.hub.appOpened(QStringLiteral("first"));
    // One source is kept at a time: the later call replaces "first".
    h.hub.appOpened(QStringLiteral("launcher"));
    QVERIFY(h.events.isEmpty());
    QCOMPARE(h.hub.pendingAppOpenedSource(), QStringLiteral("launcher"));

    // Still no configuration: an event leaves it pending.
    h.hub.track({{"screen", "a"}});
    QCOMPARE(h.events.size(), 1);

    h.config.loaded = true;
    h.hub.track({{"screen", "b"}});
    // The pending event goes out just ahead of the event that set it free, so "launcher" stands
    // between "a" and "b".
    QCOMPARE(h.events, (QList<Parameters>{{{"screen", "a"}}, {{"source", "launcher"}}, {{"screen", "b"}}}));
    QCOMPARE(h.hub.pendingAppOpenedSource(), std::nullopt);
    h.hub.track({});
    // Three events so far and the empty one make 4; a second delivery of the pending event would
    // make 5.
    QCOMPARE(h.events.size(), 4); // delivered once only

    // With a configuration, the event goes at once.
    h.hub.appOpened(QStringLiteral("again"));
    QCOMPARE(h.events.last(), (Parameters{{"source", "again"}}));
}

// A loaded configuration is not enough while it is active: the source stays pending through three
// events.
void TestAnalytics::pendingAppOpenedStaysWhileActive()
{
    Harness h;
    h.hub.appOpened(QStringLiteral("launcher"));
    h.config.loaded = true;
    h.config.active = true;
    for (int i = 0; i < 3; ++i)
        h.hub.trackSmartModeToggle(true);
    QCOMPARE(h.events.size(), 3);
    QCOMPARE(h.hub.pendingAppOpenedSource(), QStringLiteral("launcher"));
    h.config.active = false;
    h.hub.trackSmartModeToggle(false);
    // The toggle and the released event bring 3 to 5. The check below leaves their order open.
    QCOMPARE(h.events.size(), 5);
    QVERIFY(h.events.contains(Parameters{{"source", "launcher"}}));
}

// The operation is a key that typedEvents() matches to a call, so a new row needs a branch there
// too. Without one no event is raised and the comparison fails.
void TestAnalytics::typedEvents_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Parameters>("expected");
    // Parameter values are strings: the number 1234 arrives as "1234", and a flag as "true" or
    // "false".
    QTest::newRow("connected all") << "connected"
                                   << Parameters{{"server", "1.2.3.4"}, {"backend", "smart"}, {"ms", "1234"}};
    // Missing values are left out, but the event is still raised, with no parameters.
    QTest::newRow("connected none") << "connected-none" << Parameters{};
    QTest::newRow("switch") << "switch" << Parameters{{"from", "a"}, {"to", "b"}};
    QTest::newRow("switch without from") << "switch-nofrom" << Parameters{{"to", "random"}};
    QTest::newRow("mode") << "mode" << Parameters{{"from", "full"}, {"to", "smart"}};
    QTest::newRow("service") << "service" << Parameters{{"service", "yt"}, {"enabled", "false"}};
    // The source is not an argument of the purchase calls; it is the one set beforehand with
    // setSubscriptionSource().
    QTest::newRow("purchase start") << "purchase-start"
                                    << Parameters{{"plan", "p1"}, {"source", "banner"}, {"method", "card"}};
    QTest::newRow("purchase start no method")
        << "purchase-start-nomethod" << Parameters{{"plan", "p1"}, {"source", "banner"}};
    // The method is not passed in either: the hub adds "webview" itself.
    QTest::newRow("payment page") << "payment-page"
                                  << Parameters{{"plan", "p1"}, {"source", "banner"}, {"method", "webview"}};
    QTest::newRow("purchase failed") << "purchase-failed" << Parameters{{"source", "banner"}, {"reason", "declined"}};
    QTest::newRow("purchase success") << "purchase-success" << Parameters{{"source", "banner"}, {"plan", "p1"}};
    // An empty plan is left out just as a missing one is.
    QTest::newRow("purchase success empty plan") << "purchase-success-empty" << Parameters{{"source", "banner"}};
    QTest::newRow("geoip") << "geoip" << Parameters{{"cidrs", "120000"}};
    QTest::newRow("domain") << "domain" << Parameters{{"to", "api2"}, {"reason", "timeout"}};
    QTest::newRow("settings") << "settings" << Parameters{{"key", "device_id"}, {"value", "copied"}};
    QTest::newRow("push") << "push" << Parameters{{"type", "promo"}, {"foreground", "true"}};
    QTest::newRow("permission") << "permission" << Parameters{{"granted", "false"}};
}

void TestAnalytics::typedEvents()
{
    QFETCH(QString, operation);
    QFETCH(Parameters, expected);
    Harness h;
    QCOMPARE(h.hub.currentSubscriptionSource(), QStringLiteral("direct"));
    h.hub.setSubscriptionSource(QStringLiteral("banner"));
    // Setting the source raises an event of its own. Taking it off leaves the list to the call
    // under test.
    QCOMPARE(h.events.takeFirst(), (Parameters{{"source", "banner"}}));
    auto &a = h.hub;
    if (operation == "connected") a.trackConnected(QStringLiteral("1.2.3.4"), QStringLiteral("smart"), 1234);
    if (operation == "connected-none") a.trackConnected(std::nullopt, std::nullopt, std::nullopt);
    if (operation == "switch") a.trackServerSwitch(QStringLiteral("a"), QStringLiteral("b"));
    if (operation == "switch-nofrom") a.trackServerSwitch(std::nullopt, QStringLiteral("random"));
    if (operation == "mode") a.trackModeChange(QStringLiteral("full"), QStringLiteral("smart"));
    if (operation == "service") a.trackServiceToggle(QStringLiteral("yt"), false);
    if (operation == "purchase-start") a.trackPurchaseStart(QStringLiteral("p1"), QStringLiteral("card"));
    if (operation == "purchase-start-nomethod") a.trackPurchaseStart(QStringLiteral("p1"), std::nullopt);
    if (operation == "payment-page") a.trackPaymentPageOpened(QStringLiteral("p1"));
    if (operation == "purchase-failed") a.trackPurchaseFailed(std::nullopt, QStringLiteral("declined"));
    if (operation == "purchase-success") a.trackPurchaseSuccess(QStringLiteral("p1"));
    if (operation == "purchase-success-empty") a.trackPurchaseSuccess(QString());
    if (operation == "geoip") a.trackGeoIPRefreshed(120000);
    if (operation == "domain") a.trackDomainSwitch(QStringLiteral("api2"), QStringLiteral("timeout"));
    if (operation == "settings") a.trackSettingsAction(QStringLiteral("device_id"), QStringLiteral("copied"));
    if (operation == "push") a.trackPushReceived(QStringLiteral("promo"), true);
    if (operation == "permission") a.trackNotificationPermission(false);
    // Comparing the whole list also proves that the call raised exactly one event.
    QCOMPARE(h.events, QList<Parameters>{expected});
}

// The test class is declared in a source file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
