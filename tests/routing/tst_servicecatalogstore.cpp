// The service catalog store: the stored selection, groups, custom domains, the lists it writes for
// the tunnel, the debounced apply and its re-selection of Sites, default-on services, the fallback
// to Smart, and following what another process stores.
#include "routing/modesstore.h"
#include "routing/routingservices.h"
#include "routing/seedresolver.h"
#include "routing/servicecatalogstore.h"
#include "routingfakes.h"
#include "testing/waitfor.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace routing;
using namespace routingtest;
using namespace std::chrono_literals;
using Mode = tunnel::VPNRoutingMode;

namespace {

// The store writes the first two for the tunnel: address blocks and host names, each as one string
// with an entry to a line. The third holds the chosen service keys as an array.
const QString kCIDRs = QStringLiteral("routing.serviceCIDRs");
const QString kWatch = QStringLiteral("routing.watchDomains");
const QString kSelected = QStringLiteral("routing.selectedServices");

// The store with its own mode store and a resolver whose lookups give 10.<n>.0.0/24 for a domain
// of the table, in the order the table lists them.
struct CatalogHarness : Harness {
    // Read at the time of each lookup, so a test may fill it before or after make(). A host that
    // is not in the table fails to resolve.
    QHash<QString, QStringList> addresses;
    // Counts the calls that reach the lookup function; a host answered from the resolver's cache
    // does not add to it.
    int lookups = 0;
    // The store works with plain pointers to the other two. Members are destroyed in reverse
    // order, so this order lets the store go first, then the mode store, then the resolver.
    std::unique_ptr<SeedResolver> resolver;
    std::unique_ptr<ModesStore> modes;
    std::unique_ptr<ServiceCatalogStore> store;

    // Kept apart from the constructor so that a test can first fill the group file and the routing
    // settings, which the store finds when it is built.
    void make()
    {
        resolver = std::make_unique<SeedResolver>(
            [this](const QString &host) -> std::optional<QStringList> {
                ++lookups;
                const auto it = addresses.constFind(host);
                if (it == addresses.cend()) return std::nullopt;
                return *it;
            },
            &clock, &clock);
        // The order counts: the mode store is built from the plain environment, and only then are
        // its pointer and the resolver's put in for the catalog store.
        RoutingEnvironment env = environment();
        modes = std::make_unique<ModesStore>(env);
        env.modes = modes.get();
        env.resolver = resolver.get();
        store = std::make_unique<ServiceCatalogStore>(env);
    }
    // The marker tells a key that was never written from one written as an empty string. An apply
    // with nothing to route leaves the empty string, not the marker.
    QString cidrs() { return suite().stringValue(kCIDRs).value_or(QStringLiteral("<absent>")); }
    QString watch() { return suite().stringValue(kWatch).value_or(QStringLiteral("<absent>")); }
    void writeCache(const QString &key, const QByteArray &text)
    {
        // The path comes from the routing code's own function, so the tests do not repeat the
        // layout of the cache directory. The file is closed on return, before a store reads it.
        const QString path = serviceListCachePath(container.path(), key);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

// The keys in which a chosen mode is stored. The rows of reselectionTakesTheStoredMode_data() show
// the values that belong together: 1, 1 and true for Sites, 0, 0 and true for Smart, 2, 2 and
// false for Full.
const QString kUser = QStringLiteral("routing.userSelectedMode");
const QString kActive = QStringLiteral("routing.modeServicesActive");
const QString kBypass = QStringLiteral("ruBypassEnabled");

// Opens the file through a store of its own, so it reports what was written there and not what the
// store under test has in memory. A missing key is left out of the map and so shows up in a
// comparison.
QVariantMap modeKeys(const QString &path)
{
    const platform::KeyValueStore suite(path, platform::KeyValueStore::Sharing::Shared);
    QVariantMap out;
    for (const QString &key : {kUser, kActive, kBypass})
        if (suite.contains(key)) out.insert(key, suite.object(key));
    return out;
}

// Builds a set, so that comparisons of selections do not depend on order.
QSet<QString> keys(std::initializer_list<const char *> list)
{
    QSet<QString> out;
    for (const char *k : list)
        out.insert(QString::fromLatin1(k));
    return out;
}

} // namespace

// Each test, and each data row, builds its own harness, so no stored selection, clock or count of
// lookups passes from one to the next. Most go through CatalogHarness::make(); the tests about
// following the file build the store directly, without a mode store beside it.
class TestServiceCatalogStore : public QObject {
    Q_OBJECT

private slots:
    void storedSelection()
    {
        {
            CatalogHarness h;
            h.make();
            QCOMPARE(h.store->selectedServices(), defaultSelectedServiceKeys());
            QVERIFY(h.store->customDomains().isEmpty());
            // Falling back to the defaults is a matter of reading: nothing is written until
            // something changes.
            QVERIFY(!h.group.contains(kSelected));
        }
        {
            CatalogHarness h;
            // A stored empty array is a choice of no services and must not be taken for a missing
            // key, which would bring the defaults back.
            h.group.setArray(kSelected, {});
            h.make();
            QVERIFY(h.store->selectedServices().isEmpty());
        }
        {
            CatalogHarness h;
            // An array that is not all strings (a number among them, in a kind the store keeps).
            h.group.setArray(kSelected, {QStringLiteral("x"), qlonglong(3)});
            h.make();
            // One element of the wrong kind discards the whole array: the result is the defaults
            // and not a selection of just "x".
            QCOMPARE(h.store->selectedServices(), defaultSelectedServiceKeys());
        }
    }

    void groupsSwitchTogether()
    {
        CatalogHarness h;
        // Starts from an empty selection, so the default services do not mix into the sets
        // compared below.
        h.group.setArray(kSelected, {});
        h.make();
        QSignalSpy events(&h.analytics, &AnalyticsManager::tracked);
        // The two services form a group, so switching either one takes the other along, on as well
        // as off.
        h.store->setService(QStringLiteral("instagram"), true);
        QCOMPARE(h.store->selectedServices(), keys({"instagram", "whatsapp"}));
        const QStringList stored = h.group.stringArrayValue(kSelected).value_or(QStringList());
        QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()), keys({"instagram", "whatsapp"}));
        h.store->setService(QStringLiteral("whatsapp"), false);
        QVERIFY(h.store->selectedServices().isEmpty());
        // One event for each call, although each call changed two keys. The event names the
        // service that was passed in, here whatsapp, and not its group-mate.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.last().at(0).value<AnalyticsManager::Parameters>(),
                 (AnalyticsManager::Parameters{{"service", "whatsapp"}, {"enabled", "false"}}));

        // Sets half of a group, which setService() would not leave behind;
        // reconcileGroupSelection() then completes it by adding whatsapp.
        h.store->setSelectedServices(keys({"instagram"}));
        h.store->reconcileGroupSelection();
        QCOMPARE(h.store->selectedServices(), keys({"instagram", "whatsapp"}));
    }

    void customDomains()
    {
        CatalogHarness h;
        h.make();
        // Input is trimmed and put in lower case before it is stored.
        QVERIFY(h.store->addCustomDomain(QStringLiteral("  Example.COM ")));
        QVERIFY(h.store->addCustomDomain(QStringLiteral("https://www.news.example.org:8443/a?b=c")));
        // A single word without a dot is refused, and so is a name with a space in it. Neither
        // leaves a trace in the list.
        QVERIFY(!h.store->addCustomDomain(QStringLiteral("word")));
        QVERIFY(!h.store->addCustomDomain(QStringLiteral("a b.com")));
        QCOMPARE(h.store->customDomains(), (QStringList{"example.com", "news.example.org"}));

        // Switching a domain off keeps it in customDomains() and records it in a second list
        // beside it.
        h.store->setCustomDomain(QStringLiteral("example.com"), false);
        QCOMPARE(h.group.stringArrayValue(QStringLiteral("routing.disabledCustomDomains")),
                 std::optional<QStringList>(QStringList{"example.com"}));
        // Present already: accepted, nothing changes, no apply.
        h.clock.advance(1s);
        // Lets the apply left waiting by the changes above run, so that the check for a pending
        // apply below speaks of the next call alone.
        settleEvents();
        QVERIFY(h.store->addCustomDomain(QStringLiteral("EXAMPLE.com")));
        QVERIFY(!h.store->hasPendingApply());
        QVERIFY(h.store->disabledDomains().contains(QStringLiteral("example.com")));

        // Removing clears the switched-off mark and the stored key.
        h.store->removeCustomDomain(QStringLiteral("example.com"));
        // The last mark takes the key with it; no empty array stays behind.
        QVERIFY(!h.group.contains(QStringLiteral("routing.disabledCustomDomains")));
        // Added again after the removal, the domain comes back switched on, since its old mark
        // went with it.
        QVERIFY(h.store->addCustomDomain(QStringLiteral("example.com")));
        QVERIFY(h.store->disabledDomains().isEmpty());

        // Two domains are present here, so the loop adds d2 to d29 and stops at 30. A refused
        // addition ends the test at once, so the loop cannot run on.
        while (h.store->customDomains().size() < 30)
            QVERIFY(h.store->addCustomDomain(QStringLiteral("d%1.example.net").arg(h.store->customDomains().size())));
        // The list holds at most 30 domains. The next one is refused and the stored array stays at
        // 30.
        QVERIFY(!h.store->addCustomDomain(QStringLiteral("one-more.example.net")));
        QCOMPARE(h.group.stringArrayValue(QStringLiteral("routing.customDomains"))->size(), 30);
    }

    void writtenLists_data()
    {
        QTest::addColumn<QByteArray>("routing");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QString>("cidrs");
        QTest::addColumn<QString>("watch");

        const QByteArray server =
            R"({"services":[)"
            R"({"key":"alpha","domains":["a.example","WWW.Shared.example","bad domain"],"cidr":["5.5.5.0/24","1.1.1.1/32"]},)"
            R"({"key":"beta","domains":["shared.example"]},)"
            R"({"key":"nodomains","cidr":["6.6.0.0/16","not-a-cidr"]},)"
            R"({"key":"nothing"}]})";
        // These four lead the address list whenever there is something to route, and are missing
        // when there is not.
        const QString fixed = QStringLiteral("1.1.1.1/32\n1.0.0.1/32\n8.8.8.8/32\n8.8.4.4/32");
        // The one custom domain is switched off and so counts for nothing. Both lists are written
        // as empty strings, without the fixed addresses.
        QTest::newRow("nothing selected") << server << QStringList() << QStringList{"c.example"}
                                          << QStringList{"c.example"} << QString() << QString();
        QTest::newRow("no domains and no addresses")
            << server << QStringList{"nothing"} << QStringList() << QStringList() << QString() << QString();
        // Addresses alone are enough to fill the first list, while the second stays empty. The
        // malformed entry is dropped.
        QTest::newRow("service addresses without domains are routed")
            << server << QStringList{"nodomains"} << QStringList() << QStringList() << fixed + "\n6.6.0.0/16"
            << QString();
        QTest::newRow("cache, fallback, resolved blocks, each once")
            << server << QStringList{"alpha", "beta", "gone"} << QStringList{"c.example", "off.example"}
            << QStringList{"off.example"} << fixed + "\n5.5.5.0/24\n7.7.7.0/24\n10.1.0.0/24\n10.2.0.0/24\n10.3.0.0/24"
            << QStringLiteral("a.example\nshared.example\nc.example");
        // The group file may hold anything: only the host names the store itself keeps reach the
        // tunnel's line-by-line list.
        QTest::newRow("stored sites that are no host names are not routed")
            << server << QStringList() << QStringList{"c.example", "", "two\nlines.example", "C.Example", "bad domain"}
            << QStringList() << fixed + "\n10.3.0.0/24" << QStringLiteral("c.example");
    }
    void writtenLists()
    {
        QFETCH(QByteArray, routing);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, custom);
        QFETCH(QStringList, disabled);
        QFETCH(QString, cidrs);
        QFETCH(QString, watch);
        CatalogHarness h;
        h.routing = routingFromJson(routing.constData());
        // The selection and the domains go straight into the group file before the store exists,
        // past the checks that its own methods make.
        h.group.setStringArray(kSelected, selected);
        h.group.setStringArray(QStringLiteral("routing.customDomains"), custom);
        h.group.setStringArray(QStringLiteral("routing.disabledCustomDomains"), disabled);
        // "beta" has a cache file with CRLF lines, a comment, a fixed entry and a bad entry.
        h.writeCache(QStringLiteral("beta"), "7.7.7.0/24\r\n# note\r\n8.8.8.8/32\r\n300.1.1.0/24\r\n");
        // shared.example repeats a block of a.example, which must come out once. off.example needs
        // no entry, since a domain that is switched off is not routed.
        h.addresses = {{"a.example", {"10.1.0.0/24"}},
                       {"shared.example", {"10.2.0.0/24", "10.1.0.0/24"}},
                       {"c.example", {"10.3.0.0/24"}}};
        h.make();
        // Taken after make(), so that anything scheduled while the objects were built is left out
        // of the count.
        const int scheduled = h.extras.scheduled;
        platform::testing::waitFor(h.store->applySelection());
        QCOMPARE(h.cidrs(), cidrs);
        QCOMPARE(h.watch(), watch);
        // Each apply schedules exactly once, also when both lists come out empty.
        QCOMPARE(h.extras.scheduled, scheduled + 1);
        // With no host to watch there is nothing to resolve, so the lookup function must not have
        // been called.
        if (watch.isEmpty()) QCOMPARE(h.lookups, 0);
    }

    // A burst of changes gives one apply after the debounce; in Sites it is pushed live.
    void debouncedApplyReachesTheTunnel()
    {
        CatalogHarness h;
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        h.group.setArray(kSelected, {});
        h.make();
        platform::testing::waitFor(h.modes->setMode(Mode::Sites, false));
        settleEvents();
        // Entering Sites may itself have reached the tunnel; clearing here leaves only what the
        // changes below cause.
        h.extras.applied.clear();

        h.store->setService(QStringLiteral("telegram"), true);
        // The second change comes at 300 ms and starts the wait anew. At 799 ms the first change's
        // 500 ms are long over and still nothing may be written; the apply is due at 800 ms.
        h.clock.advance(300ms);
        h.store->setService(QStringLiteral("discord"), true);
        h.clock.advance(499ms);
        settleEvents();
        // No apply has run in this test yet, so the key must be missing and not just empty.
        QCOMPARE(h.cidrs(), QStringLiteral("<absent>"));
        h.clock.advance(1ms);
        QTRY_VERIFY(h.cidrs().startsWith(QStringLiteral("1.1.1.1/32")));
        // Both changes arrive in one push, and the lists checked below hold the hosts of both
        // services.
        QTRY_COMPARE(h.extras.applied.size(), 1);
        QVERIFY(h.watch().contains(QStringLiteral("discord.com")));
        QVERIFY(h.watch().contains(QStringLiteral("t.me")));

        // applyNow writes at once and drops the waiting apply.
        h.store->setService(QStringLiteral("discord"), false);
        platform::testing::waitFor(h.store->applyNow());
        QVERIFY(!h.watch().contains(QStringLiteral("discord.com")));
        QVERIFY(!h.store->hasPendingApply());
        // The second push is the one from applyNow(); the apply that setService() had left waiting
        // adds none.
        QCOMPARE(h.extras.applied.size(), 2);
    }

    void defaultOnServices_data()
    {
        QTest::addColumn<QStringList>("seen"); // stored seen keys
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QByteArray>("routing");
        QTest::addColumn<QStringList>("selectedAfter");
        QTest::addColumn<QStringList>("seenAfter");

        // With nothing seen before, claude is switched on as a new service. telegram is on by
        // default too but missing from the stored selection, so it stays off and is only recorded
        // as seen.
        QTest::newRow("first run: new default-on switched on, defaults not forced")
            << QStringList() << QStringList{"youtube"}
            << QByteArray(R"({"services":[{"key":"youtube","default_on":true},{"key":"telegram","default_on":true},)"
                          R"({"key":"claude","default_on":true}]})")
            << QStringList{"claude", "youtube"} << QStringList{"claude", "telegram", "youtube"};
        // instagram was seen and is not selected, so the group counts as declined. threads joins
        // the same group: it is recorded as seen but not switched on.
        QTest::newRow("group-mate declined earlier")
            << QStringList{"instagram"} << QStringList()
            << QByteArray(R"({"services":[{"key":"instagram","group":"meta"},)"
                          R"({"key":"threads","group":"meta","default_on":true}]})")
            << QStringList() << QStringList{"instagram", "threads"};
        // Because a disabled service is not recorded, it still counts as new if it is enabled
        // later.
        QTest::newRow("disabled service neither on nor seen")
            << QStringList{"youtube"} << QStringList{"youtube"}
            << QByteArray(R"({"services":[{"key":"youtube"},{"key":"new","default_on":true,"enabled":false}]})")
            << QStringList{"youtube"} << QStringList{"youtube"};
        QTest::newRow("already seen stays off") << QStringList{"youtube", "claude"} << QStringList{"youtube"}
                                                << QByteArray(R"({"services":[{"key":"claude","default_on":true}]})")
                                                << QStringList{"youtube"} << QStringList{"claude", "youtube"};
    }
    void defaultOnServices()
    {
        QFETCH(QStringList, seen);
        QFETCH(QStringList, selected);
        QFETCH(QByteArray, routing);
        QFETCH(QStringList, selectedAfter);
        QFETCH(QStringList, seenAfter);
        CatalogHarness h;
        // For the first-run row the key is left out altogether and not stored as an empty array.
        if (!seen.isEmpty()) h.group.setStringArray(ServiceCatalogStore::kSeenServiceKeys, seen);
        h.group.setStringArray(kSelected, selected);
        h.routing = routingFromJson(routing.constData());
        h.make();
        // The second pass must change nothing: by then the services are recorded as seen, so none
        // of them is new any more.
        for (int pass = 0; pass < 2; ++pass) {
            h.store->applyDefaultOnServices(h.routing);
            QCOMPARE(h.store->selectedServiceList(), selectedAfter);
            QStringList stored =
                h.group.stringArrayValue(ServiceCatalogStore::kSeenServiceKeys).value_or(QStringList());
            // The order of the stored keys is not part of the check; the expected lists are given
            // sorted.
            stored.sort();
            QCOMPARE(stored, seenAfter);
        }
    }

    // A change of the selection reaches the tunnel by a re-selection of Sites once its lists are
    // written. The re-selection takes the mode the suite holds then: it writes no mode over one
    // another process chose meanwhile, and no value the suite already holds.
    void reselectionTakesTheStoredMode_data()
    {
        QTest::addColumn<QVariantMap>("written"); // by another process while the change waits
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QVariantMap>("after"); // the mode keys of the file at the end

        // In each of these maps the three keys agree on one mode. Written by the other process,
        // they replace the Sites values that the test stores first.
        const QVariantMap sites{{kUser, 1}, {kActive, 1}, {kBypass, true}};
        const QVariantMap smart{{kUser, 0}, {kActive, 0}, {kBypass, true}};
        const QVariantMap full{{kUser, 2}, {kActive, 2}, {kBypass, false}};
        QTest::newRow("nobody else") << QVariantMap() << Mode::Sites << sites;
        QTest::newRow("another client's smart") << smart << Mode::Smart << smart;
        QTest::newRow("another client's full") << full << Mode::Full << full;
    }
    void reselectionTakesTheStoredMode()
    {
        QFETCH(QVariantMap, written);
        QFETCH(Mode, mode);
        QFETCH(QVariantMap, after);
        CatalogHarness h;
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        // Comes before the first use of suite(), so that the values below land in the file both
        // processes share.
        h.useSharedFile();
        h.suite().setArray(kSelected, {});
        h.suite().setStringArray(ServiceCatalogStore::kCustomDomains, {"a.example", "b.example"});
        h.addresses = {{"a.example", {"10.1.0.0/24"}}, {"b.example", {"10.2.0.0/24"}}};
        h.make();
        // Sites is chosen and applied once up front. That stores the mode keys and lets the
        // resolver learn both hosts, so the apply under test need not wait for a lookup.
        platform::testing::waitFor(h.modes->setMode(Mode::Sites, false));
        platform::testing::waitFor(h.store->applyNow());
        settleEvents();
        h.extras.applied.clear();

        // The hosts are known by now: the apply and its re-selection run in one go once the
        // debounce is over, before this process has looked at the file's change notices (only
        // posted events are delivered here).
        h.store->setCustomDomain(QStringLiteral("b.example"), false);
        // Written after the change was made but before its debounce is over, while this process
        // has not yet noticed the other mode.
        if (!written.isEmpty()) h.writeAsAnotherProcess(written);
        // Watches this process's own store from here on, so the setup above is not among the
        // recorded writes.
        QSignalSpy writes(h.file.get(), &platform::KeyValueStore::changed);
        h.clock.advance(ServiceCatalogStore::kApplyDebounce);
        QCoreApplication::sendPostedEvents();
        // The lists are written whichever mode the file holds: the domain that was switched off is
        // gone from them in all three rows.
        QCOMPARE(h.watch(), QStringLiteral("a.example"));
        // The keys of after are the three mode keys. A write to one of them fails the row even if
        // the value is unchanged, which is what the first row is there to catch.
        for (const QList<QVariant> &write : std::as_const(writes))
            QVERIFY2(!after.contains(write.at(0).toString()), qPrintable(write.at(0).toString()));

        // From here the notices of the file are delivered too. The mode in memory must then agree
        // with the file, and the file must still hold what it held before.
        settleEvents();
        QCOMPARE(h.modes->currentMode(), mode);
        QCOMPARE(modeKeys(h.suitePath()), after);
        // The tunnel hears once: of the new lists in Sites, of the other mode otherwise.
        QCOMPARE(h.extras.applied.size(), 1);
    }

    // Another process changes the selection: the store shows it, and a later change of this one
    // is made over it.
    void followsAnotherProcessSelection_data()
    {
        QTest::addColumn<QVariantMap>("written"); // by another process
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QStringList>("notified"); // the store's signals

        // Plain labels for the three signals; the test turns the presence of each one into an
        // expected count of 0 or 1.
        const QString services = QStringLiteral("selectedServices");
        const QString domains = QStringLiteral("customDomains");
        const QString switchedOff = QStringLiteral("disabledDomains");
        QTest::newRow("services") << QVariantMap{{kSelected, QStringList{"discord", "youtube"}}}
                                  << QStringList{"discord", "youtube"} << QStringList{"a.example"} << QStringList()
                                  << QStringList{services};
        QTest::newRow("a domain added") << QVariantMap{{ServiceCatalogStore::kCustomDomains,
                                                        QStringList{"a.example", "b.example"}}}
                                        << QStringList{"youtube"} << QStringList{"a.example", "b.example"}
                                        << QStringList() << QStringList{domains};
        QTest::newRow("a domain switched off")
            << QVariantMap{{ServiceCatalogStore::kDisabledDomains, QStringList{"a.example"}}} << QStringList{"youtube"}
            << QStringList{"a.example"} << QStringList{"a.example"} << QStringList{switchedOff};
        // Two keys changed in one write give one signal each, and none for the switched-off
        // domains, which did not change.
        QTest::newRow("services and domains in one write")
            << QVariantMap{{kSelected, QStringList()}, {ServiceCatalogStore::kCustomDomains, QStringList()}}
            << QStringList() << QStringList() << QStringList() << QStringList{services, domains};
    }
    void followsAnotherProcessSelection()
    {
        QFETCH(QVariantMap, written);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, custom);
        QFETCH(QStringList, disabled);
        QFETCH(QStringList, notified);
        CatalogHarness h;
        h.useSharedFile();
        // Stored before the store is built, so its first state is youtube and a.example and each
        // row changes something known.
        h.suite().setStringArray(kSelected, {"youtube"});
        h.suite().setStringArray(ServiceCatalogStore::kCustomDomains, {"a.example"});
        // The store by itself, without a mode store over the same suite.
        ServiceCatalogStore store(h.environment());
        QSignalSpy services(&store, &ServiceCatalogStore::selectedServicesChanged);
        QSignalSpy domains(&store, &ServiceCatalogStore::customDomainsChanged);
        QSignalSpy switchedOff(&store, &ServiceCatalogStore::disabledDomainsChanged);

        h.writeAsAnotherProcess(written);
        // Waits for the expected total. The events are then settled before the exact counts are
        // compared, so a signal that comes late or twice is caught as well.
        QTRY_COMPARE(services.count() + domains.count() + switchedOff.count(), int(notified.size()));
        settleEvents();
        QCOMPARE(store.selectedServiceList(), selected);
        QCOMPARE(store.customDomains(), custom);
        QCOMPARE(store.disabledDomainList(), disabled);
        QCOMPARE(services.count(), int(notified.contains(QStringLiteral("selectedServices"))));
        QCOMPARE(domains.count(), int(notified.contains(QStringLiteral("customDomains"))));
        QCOMPARE(switchedOff.count(), int(notified.contains(QStringLiteral("disabledDomains"))));

        // This process's next change starts from what the other one stored.
        store.setService(QStringLiteral("telegram"), true);
        // The expected result is the other process's selection plus telegram and its group. In the
        // first row, a store that still worked from its old state would write youtube without
        // discord.
        QSet<QString> expected(selected.cbegin(), selected.cend());
        for (const QString &key : store.groupKeysOf(QStringLiteral("telegram")))
            expected.insert(key);
        QStringList sorted(expected.cbegin(), expected.cend());
        sorted.sort();
        QCOMPARE(h.suite().stringArrayValue(kSelected), std::optional<QStringList>(sorted));
    }

    // The store's own change reaches the file in more than one write (the domains, then the
    // switched-off ones): following the file never takes it back, not even for a moment.
    void ownChangeToldOnce()
    {
        CatalogHarness h;
        h.useSharedFile();
        h.suite().setArray(kSelected, {});
        h.suite().setStringArray(ServiceCatalogStore::kCustomDomains, {"a.example", "b.example"});
        // b.example is in both lists, so removing it has to change both keys.
        h.suite().setStringArray(ServiceCatalogStore::kDisabledDomains, {"b.example"});
        ServiceCatalogStore store(h.environment());
        QSignalSpy domains(&store, &ServiceCatalogStore::customDomainsChanged);
        QSignalSpy switchedOff(&store, &ServiceCatalogStore::disabledDomainsChanged);

        store.removeCustomDomain(QStringLiteral("b.example"));
        // Delivers the file's notices of the store's own writes. Taking an older state from them
        // would bring a value back and show up as a second signal below.
        settleEvents();
        QCOMPARE(store.customDomains(), QStringList{"a.example"});
        QCOMPARE(store.disabledDomainList(), QStringList());
        QCOMPARE(domains.count(), 1);
        QCOMPARE(switchedOff.count(), 1);
        // With the last mark gone the key itself is removed, as customDomains() also checks.
        QCOMPARE(h.suite().contains(ServiceCatalogStore::kDisabledDomains), false);
    }

    void fallbackToSmart_data()
    {
        QTest::addColumn<QByteArray>("routing");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<bool>("switched");

        const QByteArray all = R"({"allowed_modes":[0,1,2]})";
        QTest::newRow("empty sites") << all << Mode::Sites << QStringList() << QStringList() << true;
        QTest::newRow("smart") << all << Mode::Smart << QStringList() << QStringList() << false;
        QTest::newRow("full") << all << Mode::Full << QStringList() << QStringList() << false;
        // Any stored key counts as a selection, even one like x that the settings given here do
        // not list.
        QTest::newRow("service selected") << all << Mode::Sites << QStringList{"x"} << QStringList() << false;
        QTest::newRow("custom domain on") << all << Mode::Sites << QStringList() << QStringList{"a.example"} << false;
        // A forced mode rules the switch out, although the selection is empty and Smart is
        // allowed.
        QTest::newRow("forced") << QByteArray(R"({"allowed_modes":[0,1,2],"forced_mode":2})") << Mode::Sites
                                << QStringList() << QStringList() << false;
        // Smart has the number 0, which is missing from this list, so there is nothing to fall
        // back to and Sites stays.
        QTest::newRow("smart not allowed")
            << QByteArray(R"({"allowed_modes":[1,2]})") << Mode::Sites << QStringList() << QStringList() << false;
    }
    void fallbackToSmart()
    {
        QFETCH(QByteArray, routing);
        QFETCH(Mode, mode);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, custom);
        QFETCH(bool, switched);
        // Whether the screen is showing has no influence on the switch itself, only on which of
        // the two flags is set afterwards.
        for (const bool onScreen : {true, false}) {
            CatalogHarness h;
            h.routing = routingFromJson(routing.constData());
            h.group.setStringArray(kSelected, selected);
            h.group.setStringArray(QStringLiteral("routing.customDomains"), custom);
            h.make();
            platform::testing::waitFor(h.modes->setMode(mode, false));
            QCOMPARE(h.store->autoSwitchToSmartIfEmpty(onScreen), switched);
            settleEvents();
            // Without a switch the mode stays as set above. That includes the forced row, where
            // currentMode() still gives the chosen Sites.
            QCOMPARE(h.modes->currentMode(), switched ? Mode::Smart : mode);
            // A switch sets exactly one of the flags: didAutoSmart() if it happened on screen,
            // pendingSmartNotice() if it did not. Without a switch both stay false.
            QCOMPARE(h.store->didAutoSmart(), switched && onScreen);
            QCOMPARE(h.store->pendingSmartNotice(), switched && !onScreen);
        }
    }
};

// Nothing here draws or decodes images, so a core application object is enough to run the events
// and timers.
QTEST_GUILESS_MAIN(TestServiceCatalogStore)
#include "tst_servicecatalogstore.moc"
