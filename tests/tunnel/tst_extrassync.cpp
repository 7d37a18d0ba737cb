// Extras for the tunnel extension: the flat snapshot, the routing-apply and GeoIP reload bodies
// against golden files, the debounced and serialised profile rewrite on a manual clock, and the
// rewrite of the profile itself.
#include "testing/testpaths.h"
#include "platform/defaults/keyvaluestore.h"
#include "runningtask.h"
#include "testing/fakenetworkextension.h"
#include "testing/manualclock.h"
#include "tunnel/providermessage.h"
#include "tunnel/tunnelextrassync.h"
#include "vpnmanagerharness.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tunnel;
using namespace std::chrono_literals;
using Group = TunnelExtrasSync::LiveGroup;

namespace {

// Reads a golden file whole. A file that can't be opened ends the test program through qFatal, so
// a wrong name can't pass for an empty expected body in the data functions that call this.
QByteArray fixture(const QString &name)
{
    QFile f(VELMORA_FIXTURE_PATH("/tunnel/") + name);
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

} // namespace

// Each test builds its own TunnelExtrasSync as a local, on the two stores that init() makes
// afresh. The manual clock is the exception: it is shared by the test functions and is not set
// back between them, so the timing tests work with elapsed time and not with absolute readings.
class TestExtrasSync : public QObject {
    Q_OBJECT

    platform::ManualClock m_clock;
    // The fixture owns both stores and gives out raw pointers to them, to the process-wide slots
    // in init() and to the sync through environment(). A sync must therefore not outlive the test
    // function that made it.
    std::unique_ptr<platform::KeyValueStore> m_group;
    std::unique_ptr<platform::KeyValueStore> m_standard;

    // Routing choices, runtime switches and tuning flags as the golden files expect them.
    void storeRoutingValues()
    {
        // The stored names are not the names in the snapshot: routing.modeServicesActive comes out
        // as routing.goMode, geoBypassAllowedByBackend as routing.geoBypassAllowed and
        // routing.fullModeLightDatapath as routing.fullLight. Changing a value here means changing
        // the golden bodies as well.
        m_group->setInt(QStringLiteral("routing.modeServicesActive"), 1);
        m_group->setString(QStringLiteral("routing.serviceCIDRs"), QStringLiteral("10.0.0.0/8,192.168.0.0/16"));
        // Both lists are kept as one string, but with different separators: a comma between the
        // CIDRs, a line feed between the domains.
        m_group->setString(QStringLiteral("routing.watchDomains"), QStringLiteral("example.com\nvideo.example"));
        m_group->setBool(QStringLiteral("geoBypassAllowedByBackend"), false);
        m_group->setBool(QStringLiteral("routing.fullModeLightDatapath"), true);
        m_group->setBool(QStringLiteral("routing.relayHarden"), false);
        m_group->setInt(QStringLiteral("routing.extMemLimitMb"), 48);
        m_group->setBool(QStringLiteral("iosFixes.everReceived"), true);
        m_group->setBool(QStringLiteral("iosFixes.iosFixedEnable"), true);
        m_group->setInt(QStringLiteral("iosFixes.tunMTU"), 1280);
    }

    // The two outgoing hooks, sendProviderMessage and pushProviderExtras, stay unset here. A test
    // that gets as far as sending a message or rewriting the profile has to fill in its hook
    // before it builds the sync.
    TunnelExtrasEnvironment environment()
    {
        TunnelExtrasEnvironment env;
        env.groupDefaults = m_group.get();
        env.standardDefaults = m_standard.get();
        env.scheduler = &m_clock;
        // Returns no network-profile lines, which keeps them out of the routing and GeoIP tests.
        // snapshotValues() clears this hook again, because it wants the lines read from the
        // standard store.
        env.netProfileSnapshot = [] { return ExtrasMap{}; };
        return env;
    }

private slots:
    void init()
    {
        // The new stores are made before the process-wide pointers are set, so those pointers
        // refer to the stores of the current test.
        m_group = std::make_unique<platform::KeyValueStore>();
        m_standard = std::make_unique<platform::KeyValueStore>();
        platform::KeyValueStore::setGroup(m_group.get());
        platform::KeyValueStore::setStandard(m_standard.get());
    }
    void cleanup()
    {
        // The process-wide pointers are cleared while the stores still exist; init() destroys the
        // old stores later, when nothing global refers to them any more.
        platform::KeyValueStore::setGroup(nullptr);
        platform::KeyValueStore::setStandard(nullptr);
    }

    // A row stores a few raw values and then looks at one snapshot key. Integers are written as
    // qint64 because the test body picks the setter by the type inside the variant.
    void snapshotValues_data()
    {
        QTest::addColumn<QVariantMap>("stored"); // group suite: int, bool or text values
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        QTest::newRow("mode 2") << QVariantMap{{"routing.modeServicesActive", qint64(2)}} << "routing.goMode"
                                << "2";
        // A mode out of range falls back to 0 and is not clamped to the nearest valid one: 7 does
        // not become 2, and the -1 of the next row gives 0 too.
        QTest::newRow("mode 7 reads 0") << QVariantMap{{"routing.modeServicesActive", qint64(7)}} << "routing.goMode"
                                        << "0";
        QTest::newRow("mode -1 reads 0") << QVariantMap{{"routing.modeServicesActive", qint64(-1)}} << "routing.goMode"
                                         << "0";
        QTest::newRow("no mode") << QVariantMap{} << "routing.goMode"
                                 << "0";
        // With nothing stored the bypass counts as allowed. The backend has to store a real false
        // to turn it off, as the next row does.
        QTest::newRow("bypass absent") << QVariantMap{} << "routing.geoBypassAllowed"
                                       << "1";
        QTest::newRow("bypass false") << QVariantMap{{"geoBypassAllowedByBackend", false}} << "routing.geoBypassAllowed"
                                      << "0";
        // Text in place of a Boolean is treated like a missing value, so "no" gives the default 1
        // and is not read as a refusal.
        QTest::newRow("bypass not a Boolean")
            << QVariantMap{{"geoBypassAllowedByBackend", QStringLiteral("no")}} << "routing.geoBypassAllowed"
            << "1";
        QTest::newRow("no CIDRs") << QVariantMap{} << "routing.serviceCIDRs"
                                  << "";
        QTest::newRow("smart tun absent") << QVariantMap{} << "routing.alwaysSmartTun"
                                          << "1";
        QTest::newRow("smart tun false") << QVariantMap{{"routing.alwaysSmartTun", false}} << "routing.alwaysSmartTun"
                                         << "0";
        // The defaults of the switches differ: the light datapath is off when nothing is stored,
        // while smart tun and relay harden are on.
        QTest::newRow("light datapath absent") << QVariantMap{} << "routing.fullLight"
                                               << "0";
        QTest::newRow("light datapath true")
            << QVariantMap{{"routing.fullModeLightDatapath", true}} << "routing.fullLight"
            << "1";
        QTest::newRow("relay harden absent") << QVariantMap{} << "routing.relayHarden"
                                             << "1";
        QTest::newRow("memory limit absent") << QVariantMap{} << "routing.extMemLimitMb"
                                             << "0";
        // The text "64" is not parsed into a number; a value of the wrong type gives the same 0 as
        // a missing limit.
        QTest::newRow("memory limit not an integer")
            << QVariantMap{{"routing.extMemLimitMb", QStringLiteral("64")}} << "routing.extMemLimitMb"
            << "0";
        // The tuning value is copied as stored. This row sets neither iosFixes.everReceived nor
        // iosFixes.iosFixedEnable, and 1400 still comes through.
        QTest::newRow("tuning flag") << QVariantMap{{"iosFixes.tunMTU", qint64(1400)}} << "iosFixes.tunMTU"
                                     << "1400";
        // Nothing goes into the group store for this row. The expected line comes from the
        // standard store, which the test body fills for every row.
        QTest::newRow("network profile line") << QVariantMap{} << "netProfile.be.dev"
                                              << "mtu=1300";
    }
    void snapshotValues()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The last branch takes whatever is neither Boolean nor text and converts it with
        // toLongLong(), so a row with another type, such as a double, would be stored as an
        // integer.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (it.value().typeId() == QMetaType::Bool)
                m_group->setBool(it.key(), it.value().toBool());
            else if (it.value().typeId() == QMetaType::QString)
                m_group->setString(it.key(), it.value().toString());
            else
                m_group->setInt(it.key(), it.value().toLongLong());
        }
        m_standard->setString(QStringLiteral("netProfile.be.dev"), QStringLiteral("mtu=1300"));
        TunnelExtrasEnvironment env = environment();
        env.netProfileSnapshot = {}; // the stored network-profile lines
        TunnelExtrasSync sync(env);
        const ExtrasMap snapshot = sync.snapshot();
        // The "<absent>" fallback tells a missing key from one with an empty value. The "no CIDRs"
        // row depends on this: the key must be there and hold an empty string.
        QCOMPARE(snapshot.value(key, QStringLiteral("<absent>")), value);
        // Four profile lines, four routing, four runtime, 21 tuning keys.
        QCOMPARE(snapshot.size(), 33);
        // Just one of the four profile lines is stored above, yet the others appear with empty
        // values. That is why the size stays at 33 whatever a row stores.
        QCOMPARE(snapshot.value(QStringLiteral("netProfile.lo.prt"), QStringLiteral("<absent>")), QString());
    }

    // Message 11 travels to the running extension byte for byte as the golden files hold it.
    void routingApplyMessage_data()
    {
        QTest::addColumn<QList<Group>>("groups");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("label");
        // The groups are given as runtime, routing, iosFixes, but the label lists them
        // alphabetically. A QSet has no dependable order, so without sorting neither the label nor
        // the body could be compared byte for byte.
        QTest::newRow("all groups") << QList<Group>{Group::Runtime, Group::Routing, Group::IOSFixes}
                                    << fixture(QStringLiteral("routing-apply-all.json"))
                                    << QStringLiteral("applyRoutingConfig[iosFixes+routing+runtime]");
        QTest::newRow("routing") << QList<Group>{Group::Routing}
                                 << fixture(QStringLiteral("routing-apply-routing.json"))
                                 << QStringLiteral("applyRoutingConfig[routing]");
        // An empty set is not a reason to skip the message: a body with just the version is sent,
        // and the call still reports success.
        QTest::newRow("no groups") << QList<Group>{} << QByteArray("{\"v\":1}")
                                   << QStringLiteral("applyRoutingConfig[]");
    }
    void routingApplyMessage()
    {
        QFETCH(QList<Group>, groups);
        QFETCH(QByteArray, body);
        QFETCH(QString, label);
        storeRoutingValues();
        platform::netext::FakeNetworkExtension ne;
        platform::netext::StoredProfile p;
        p.localizedDescription = QStringLiteral("Velmora");
        p.protocolConfiguration = platform::netext::TunnelProviderProtocol{
            QString::fromLatin1(platform::netext::kProviderBundleIdentifier), {}, {}};
        ne.addProfile(p);
        ne.onlySession()->setStatus(platform::netext::VPNStatus::Connected);
        QStringList labels;
        TunnelExtrasEnvironment env = environment();
        // This lambda is not a coroutine itself; it passes on the task of the real
        // sendProviderMessage(). The label has to be noted before it is moved into that call.
        env.sendProviderMessage = [&ne, &labels](quint8 command, QByteArray b, QString l) -> QCoro::Task<bool> {
            labels << l;
            return tunnel::sendProviderMessage(ne, command, std::move(b), std::move(l));
        };
        TunnelExtrasSync sync(env);
        RunningTask<bool> task(sync.applyRoutingConfig(QSet<Group>(groups.cbegin(), groups.cend())));
        settleEvents();
        QVERIFY(task.done());
        QVERIFY(task.value());
        QCOMPARE(labels, QStringList{label});
        // The message is one command byte followed by the body without a separator. For "no
        // groups" that is the byte 11 and the seven bytes of {"v":1}, eight in total.
        QCOMPARE(ne.onlySession()->messages, QList<QByteArray>{QByteArray(1, char(11)) + body});

        // Not connected: nothing is handed over.
        ne.onlySession()->setStatus(platform::netext::VPNStatus::Disconnected);
        settleEvents();
        RunningTask<bool> refused(sync.applyRoutingConfig(QSet<Group>(groups.cbegin(), groups.cend())));
        settleEvents();
        QVERIFY(refused.done());
        QVERIFY(!refused.value());
        // The count is still the one message from the connected half of the test, so the refused
        // call handed nothing to the session.
        QCOMPARE(ne.onlySession()->messages.size(), 1);
    }

    void jsonStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        // JSON permits a bare solidus, but the golden files are compared byte for byte, so the
        // choice of the escaped form matters.
        QTest::newRow("solidus") << QStringLiteral("a/b") << QByteArray("\"a\\/b\"");
        QTest::newRow("quote and backslash") << QStringLiteral("q\"b\\") << QByteArray("\"q\\\"b\\\\\"");
        QTest::newRow("controls") << QStringLiteral("\t\n\r\b\f") + QChar(1)
                                  << QByteArray("\"\\t\\n\\r\\b\\f\\u0001\"");
        QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("сайт") << QStringLiteral("\"сайт\"").toUtf8();
    }
    void jsonStrings()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QCOMPARE(extrasJsonString(text), json);
    }

    // Message 9: version, line feed, the list file; recorded only after a hand-over.
    void geoIPReload_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<QString>>("pushed");
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("sent");

        const std::optional<QByteArray> list = fixture(QStringLiteral("geoip_cache.txt"));
        const QString v = QStringLiteral("2026.12.01");
        QTest::newRow("new version") << false << v << std::optional<QString>() << list << true << true;
        // The stored hand-over equals the current version, so nothing is sent. The next row has
        // the same state and shows that force skips this comparison.
        QTest::newRow("already handed over") << false << v << std::optional<QString>(v) << list << true << false;
        QTest::newRow("forced again") << true << v << std::optional<QString>(v) << list << true << true;
        // Here the recorded and the current version are both empty and thus equal, but the list is
        // sent without force: an empty version can't prove that the extension already has this
        // list.
        QTest::newRow("empty version is sent")
            << false << QString() << std::optional<QString>(QString()) << list << true << true;
        // This row and the next two set force and a live connection, so the refusal can come from
        // nothing but the file: missing, empty or not valid UTF-8.
        QTest::newRow("no file") << true << v << std::optional<QString>() << std::optional<QByteArray>() << true
                                 << false;
        QTest::newRow("empty file") << true << v << std::optional<QString>() << std::optional<QByteArray>("") << true
                                    << false;
        QTest::newRow("not UTF-8") << true << v << std::optional<QString>() << std::optional<QByteArray>("\xff\xfe")
                                   << true << false;
        QTest::newRow("tunnel down") << false << v << std::optional<QString>() << list << false << false;
    }
    void geoIPReload()
    {
        QFETCH(bool, force);
        QFETCH(QString, version);
        QFETCH(std::optional<QString>, pushed);
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(bool, connected);
        QFETCH(bool, sent);

        QTemporaryDir container;
        // The file is written in a block of its own so that f is flushed and closed at its end,
        // before the sync reads the path. Without a file the geodata directory isn't made either.
        if (file) {
            QDir(container.path()).mkpath(QStringLiteral("geodata"));
            QFile f(container.path() + QStringLiteral("/geodata/geoip_cache.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(*file);
        }
        // An empty version is not stored at all, so that row really tests a missing key. The
        // version lives in the group store, the record of the hand-over in the standard store.
        if (!version.isEmpty()) m_group->setString(QStringLiteral("geodata.geoip_cache.backendVersion"), version);
        if (pushed) m_standard->setString(QStringLiteral("geodata.geoip_cache.pushedToExtension"), *pushed);

        QList<QPair<QByteArray, QString>> messages;
        TunnelExtrasEnvironment env = environment();
        env.groupContainer = [&container] { return container.path(); };
        // Stands in for the running extension: when the tunnel is down it answers false and notes
        // no message, so messages holds successful hand-overs alone.
        env.sendProviderMessage = [&messages, connected](quint8 command, QByteArray body,
                                                         QString label) -> QCoro::Task<bool> {
            if (connected) messages.append({QByteArray(1, char(command)) + body, label});
            co_return connected;
        };
        TunnelExtrasSync sync(env);
        RunningTask<bool> task(sync.pushGeoIPIfNeeded(force));
        settleEvents();
        QVERIFY(task.done());
        QCOMPARE(task.value(), sent);
        QCOMPARE(messages.size(), sent ? 1 : 0);
        const std::optional<QString> recorded =
            m_standard->stringValue(QStringLiteral("geodata.geoip_cache.pushedToExtension"));
        if (sent) {
            QCOMPARE(recorded, std::optional<QString>(version));
            // With an empty version the body simply begins with the line feed, so the separator
            // stays and the list still starts after the first one.
            const QByteArray expected =
                version.isEmpty() ? QByteArray("\n") + *file : fixture(QStringLiteral("geoip-reload.bin"));
            QCOMPARE(messages.first().first, QByteArray(1, char(9)) + expected);
            // The 24 in the label counts the list file and not the body: it is the same for the
            // ten-character version and for the empty one.
            QCOMPARE(messages.first().second, QStringLiteral("reloadGeoIP 24 bytes v=") + version);
        } else {
            // A refused or failed push leaves the record as it was, so a later call for this
            // version isn't mistaken for a repeat.
            QCOMPARE(recorded, pushed);
        }
    }

    // A burst ends in one rewrite 0.3 s after its last call.
    void debounce()
    {
        int rewrites = 0;
        TunnelExtrasEnvironment env = environment();
        env.pushProviderExtras = [&rewrites]() -> QCoro::Task<bool> {
            ++rewrites;
            co_return true;
        };
        TunnelExtrasSync sync(env);
        // The calls come at 0, 100 and 200 ms, and each moves the deadline. At 499 ms the
        // deadlines of the first two, 300 and 400 ms, have passed without a rewrite; the single
        // one starts at 500 ms.
        sync.schedulePush();
        m_clock.advance(100ms);
        sync.schedulePush();
        m_clock.advance(100ms);
        sync.schedulePush();
        m_clock.advance(299ms);
        settleEvents();
        QCOMPARE(rewrites, 0);
        m_clock.advance(1ms);
        settleEvents();
        QCOMPARE(rewrites, 1);
        // One more second shows that no timer of the earlier calls is left over.
        m_clock.advance(1000ms);
        settleEvents();
        QCOMPARE(rewrites, 1);
    }

    // A rewrite takes a second here. A debounced rewrite that comes due meanwhile returns false
    // at once and turns into one more rewrite 0.3 s after the running one.
    void requestDuringRewrite()
    {
        int started = 0;
        TunnelExtrasEnvironment env = environment();
        env.pushProviderExtras = [this, &started]() -> QCoro::Task<bool> {
            ++started;
            co_await platform::sleepFor(1000ms, {}, m_clock);
            co_return true;
        };
        TunnelExtrasSync sync(env);
        // The task runs up to its first suspension as soon as it is made, so the rewrite is
        // already in flight on the next line without a turn of the event loop.
        RunningTask<bool> first(sync.performPush());
        QVERIFY(sync.pushInFlight());
        sync.schedulePush();
        m_clock.advance(300ms);
        settleEvents();
        QCOMPARE(started, 1);
        QVERIFY(sync.pushRequestedAgain());

        // The refusal needs no event loop: the task is finished at once with false, since the
        // first rewrite sleeps until 1000 ms.
        RunningTask<bool> direct(sync.performPush());
        QVERIFY(direct.done());
        QVERIFY(!direct.value());

        m_clock.advance(700ms); // the running rewrite ends
        settleEvents();
        QVERIFY(first.done());
        QVERIFY(first.value());
        QVERIFY(!sync.pushInFlight());
        QVERIFY(sync.hasPendingPush());
        // The running rewrite ended at 1000 ms, so the follow-up is due at 1300 ms. Nothing may
        // start at 1299 ms; the last millisecond brings the second start.
        m_clock.advance(299ms);
        settleEvents();
        QCOMPARE(started, 1);
        m_clock.advance(1ms);
        settleEvents();
        QCOMPARE(started, 2);
    }

    // pushNow() drops the pending rewrite, waits in 50 ms steps for the running one and then
    // rewrites once more.
    void pushNowWaitsForRunningRewrite()
    {
        QList<qint64> startedAt;
        // The clock carries on from the earlier tests, so start times are kept relative to this
        // reading.
        const auto t0 = m_clock.continuous();
        TunnelExtrasEnvironment env = environment();
        env.pushProviderExtras = [this, &startedAt, t0]() -> QCoro::Task<bool> {
            startedAt << std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.continuous() - t0).count();
            co_await platform::sleepFor(1000ms, {}, m_clock);
            co_return true;
        };
        TunnelExtrasSync sync(env);
        RunningTask<bool> first(sync.performPush());
        // The 20 ms offset separates the waiting steps from the end of the rewrite. pushNow()
        // starts at 20 ms and looks again at 70, 120 and so on up to 970 and 1020, while the first
        // rewrite ends at 1000.
        m_clock.advance(20ms);
        sync.schedulePush();
        RunningTask<bool> now(sync.pushNow());
        QVERIFY(!sync.hasPendingPush());
        // The clock moves in small steps with a turn of the event loop after each one, so that the
        // waiting coroutine can wake up and set its next 50 ms sleep.
        for (int i = 0; i < 99; ++i) { // to 1010 ms
            m_clock.advance(10ms);
            settleEvents();
        }
        QVERIFY(first.done());
        QVERIFY(!now.done());
        for (int i = 0; i < 150; ++i) {
            m_clock.advance(10ms);
            settleEvents();
        }
        QVERIFY(now.done());
        QVERIFY(now.value());
        // The second rewrite starts at the first 50 ms step after the first one ended.
        QCOMPARE(startedAt, (QList<qint64>{0, 1020}));
        // The rewrite scheduled at 20 ms would have been due at 320 ms. Two more seconds without a
        // third start show that pushNow() dropped it and did not just put it off.
        m_clock.advance(2000ms);
        settleEvents();
        QCOMPARE(startedAt.size(), 2);
    }

    // The rewrite of the profile: nothing saved when it already holds the snapshot (a new key with
    // an empty value included); otherwise the snapshot keys are set and the rest is kept.
    void profileRewrite()
    {
        Harness h;
        h.addProfile();
        ExtrasMap extras{{QStringLiteral("routing.goMode"), QStringLiteral("1")},
                         {QStringLiteral("routing.serviceCIDRs"), QString()}};
        auto env = h.environment();
        // The snapshot hook refers to the local map, so the inserts further down change what the
        // manager sees next. It has to be set before the manager is built from env.
        env.vpn.extrasSnapshot = [&extras] { return extras; };
        h.manager = std::make_unique<VPNManager>(env);
        settleEvents();
        VPNManager &m = *h.manager;

        QVERIFY(h.run(m.pushProviderExtras()));
        QCOMPARE(h.ne.saves, 1);
        auto stored = h.ne.profiles().first().protocolConfiguration->providerConfiguration;
        QCOMPARE(stored.value(QStringLiteral("routing.goMode")).toString(), QStringLiteral("1"));
        QVERIFY(stored.contains(QStringLiteral("wgQuickConfig")));
        QVERIFY(m.vpnViewModel()->tunnelManager());

        // A key that the profile lacks and whose new value is empty counts as no difference.
        // Otherwise each new key would cost a save of the profile without changing its content.
        extras.insert(QStringLiteral("netProfile.lo.dev"), QString());
        QVERIFY(h.run(m.pushNetProfileToTunnel()));
        QCOMPARE(h.ne.saves, 1); // nothing differs

        // The changed mode forces a real save; with an unchanged snapshot the manager would finish
        // before reaching saveError.
        extras.insert(QStringLiteral("routing.goMode"), QStringLiteral("2"));
        h.ne.saveError = platform::netext::VPNError::vpn(platform::netext::VPNError::ConfigurationReadWriteFailed,
                                                         QStringLiteral("denied"));
        QVERIFY(!h.run(m.pushProviderExtras()));
        // The save error is cleared first, so the second failure can come from loading the
        // profiles alone.
        h.ne.saveError.reset();
        h.ne.loadError = platform::netext::VPNError::vpn(platform::netext::VPNError::ConfigurationReadWriteFailed,
                                                         QStringLiteral("denied"));
        QVERIFY(!h.run(m.pushProviderExtras()));
    }

    void profileRewriteWithoutProfile()
    {
        Harness h;
        // The one stored profile carries a foreign description. The rewrite must fail and must not
        // save into it.
        h.addProfile(QStringLiteral("Someone else's VPN"));
        VPNManager &m = h.make();
        QVERIFY(!h.run(m.pushProviderExtras()));
        QCOMPARE(h.ne.saves, 0);
    }
};

QTEST_GUILESS_MAIN(TestExtrasSync)
#include "tst_extrassync.moc"
