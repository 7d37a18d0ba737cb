/*
 * Drives PhysicalPathMonitor with fake watchers in place of the platform's. A test sets
 * initialPath for the path a watcher holds without a report, or calls send() on an entry of the
 * factory's made list to report one, then checks the change callback, the snapshot, the available
 * kinds or the one-off interface lookup. The lookup's time limit runs on a ManualClock, so it
 * passes only when the test advances it. The last test leaves the monitor aside and classifies
 * links from a sysfs-like tree in a temporary folder.
 */
#include "health/physicalpathmonitor.h"
#include "testing/fakepathwatcher.h"
#include "testing/manualclock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace health;
using platform::ManualClock;
using platform::physpath::FakePathWatcher;
using platform::physpath::FakePathWatcherFactory;
using platform::physpath::InterfaceType;
using platform::physpath::NetInterface;
using platform::physpath::PathInfo;
using platform::physpath::PathStatus;

namespace {

const NetInterface kWifi{"wlan0", 3, InterfaceType::Wifi};
const NetInterface kWired{"eth0", 2, InterfaceType::WiredEthernet};
const NetInterface kCell{"wwan0", 4, InterfaceType::Cellular};

// With the defaults, two calls for the same interfaces give equal reports, so a test names just
// the part it changes. No gateway at all has to be asked for with an explicit {}.
PathInfo path(QList<NetInterface> interfaces, QStringList gateways = {"192.168.1.1"},
              PathStatus status = PathStatus::Satisfied)
{
    PathInfo p;
    p.status = status;
    p.interfaces = std::move(interfaces);
    p.gateways = std::move(gateways);
    return p;
}

} // namespace

class TestPhysicalPathMonitor : public QObject {
    Q_OBJECT
private slots:
    void startsOnceWithOneWatcherPerKind()
    {
        // Declared before the monitor, which holds a pointer to it, so that it is destroyed after
        // the monitor.
        FakePathWatcherFactory watchers;
        PhysicalPathMonitor monitor(&watchers);
        monitor.start();
        monitor.start();
        QCOMPARE(watchers.made.size(), 4);
        // The first watcher has no required type and follows the main path; the other three each
        // follow one type, in this fixed order. Other tests rely on made[0] being the main one.
        QVERIFY(!watchers.made[0]->filter.required);
        QCOMPARE(*watchers.made[1]->filter.required, InterfaceType::Wifi);
        QCOMPARE(*watchers.made[2]->filter.required, InterfaceType::Cellular);
        QCOMPARE(*watchers.made[3]->filter.required, InterfaceType::WiredEthernet);
        for (const auto &w : watchers.made)
            QCOMPARE(w->startCount, 1);
        monitor.stop();
        // The list keeps its four entries after a stop and only the pointers turn null, so a later
        // start appends from index 4.
        for (const auto &w : watchers.made)
            QVERIFY(!w); // stopped watchers are cancelled and released
    }

    void changeFilter()
    {
        FakePathWatcherFactory watchers;
        PhysicalPathMonitor monitor(&watchers);
        QList<PhysicalPath> delivered;
        monitor.setOnChange([&](const PhysicalPath &p) { delivered << p; });
        monitor.start();
        // A QPointer, because stop() deletes the watcher: the pointer then reads null instead of
        // dangling, which is checked after the stop below.
        QPointer<FakePathWatcher> main = watchers.made[0];

        main->send(path({kWifi}));
        QVERIFY(delivered.isEmpty()); // the baseline
        main->send(path({kWifi}));
        QVERIFY(delivered.isEmpty());
        PathInfo flags = path({kWifi});
        flags.isExpensive = true;
        flags.isConstrained = true;
        flags.unsatisfiedReason = QStringLiteral("unknown");
        // Differs from the baseline only in fields that the comparison of paths leaves out, so
        // there is no change to deliver.
        main->send(flags);
        QVERIFY(delivered.isEmpty());

        main->send(path({kWifi}, {"192.168.1.1", "fe80::1"}));
        QCOMPARE(delivered.size(), 1);
        main->send(path({kWifi}, {"fe80::1", "192.168.1.1"}));
        QCOMPARE(delivered.size(), 2); // the gateway order counts
        // The gateways stay as last sent, which leaves the added eth0 as the only difference.
        main->send(path({kWifi, kWired}, {"fe80::1", "192.168.1.1"}));
        QCOMPARE(delivered.size(), 3);
        main->send(path({kWired, kWifi}, {"fe80::1", "192.168.1.1"}));
        QCOMPARE(delivered.size(), 3); // the interface set does not
        // Same names and gateways as before: the status alone makes this a change.
        main->send(path({kWired, kWifi}, {"fe80::1", "192.168.1.1"}, PathStatus::Unsatisfied));
        QCOMPARE(delivered.size(), 4);
        QCOMPARE(delivered.last().status, PhysicalPathStatus::Unsatisfied);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(delivered.last().interfaceNames, (QSet<QString>{"eth0", "wlan0"}));

        // After a stop, late reports are dropped and the next start takes a new baseline.
        monitor.stop();
        QVERIFY(!main);
        monitor.start();
        // The first start made entries 0 to 3, so the second start's main watcher is entry 4.
        QPointer<FakePathWatcher> again = watchers.made[4];
        // Differs from the last delivered path in status, names and gateways, yet is not
        // delivered, since it is the first report after the restart.
        again->send(path({kCell}, {}));
        QCOMPARE(delivered.size(), 4);
        again->send(path({kCell}, {"10.0.0.1"}));
        QCOMPARE(delivered.size(), 5);
        QVERIFY(delivered.last().isCellular);
    }

    void snapshotWorksWhileStopped()
    {
        FakePathWatcherFactory watchers;
        watchers.initialPath = [](auto) { return path({kWired}); };
        PhysicalPathMonitor monitor(&watchers);
        // start() has not been called: the path comes from initialPath, not from a report.
        const PhysicalPath snapshot = monitor.currentSnapshot();
        QCOMPARE(snapshot.status, PhysicalPathStatus::Satisfied);
        QCOMPARE(snapshot.interfaceNames, QSet<QString>{"eth0"});
        // The fake gives the same satisfied eth0 path whatever the filter, and still only the
        // wired kind may be listed.
        QCOMPARE(monitor.availableKinds(), QList<ProbeInterfaceKind>{ProbeInterfaceKind::Wired});
    }

    void availableKinds_data()
    {
        QTest::addColumn<QList<NetInterface>>("mainPath");
        QTest::addColumn<QStringList>("typeStates"); // wifi, cellular, wired: "ok", "off", "denied"
        QTest::addColumn<QList<ProbeInterfaceKind>>("kinds");
        using K = QList<ProbeInterfaceKind>;
        // The main path names wired first, but the result puts Wi-Fi first: its order does not
        // follow the path's.
        QTest::newRow("wifi and wired in order") << QList<NetInterface>{kWired, kWifi} << QStringList{"ok", "off", "ok"}
                                                 << K{ProbeInterfaceKind::Wifi, ProbeInterfaceKind::Wired};
        // Being on the main path is not enough: wwan0 is there, but the cellular watcher's refusal
        // keeps the kind out.
        QTest::newRow("cellular denied") << QList<NetInterface>{kCell} << QStringList{"off", "denied", "off"} << K{};
        QTest::newRow("wifi only by its own watcher") << QList<NetInterface>{kWired} << QStringList{"ok", "off", "ok"}
                                                      << K{ProbeInterfaceKind::Wifi, ProbeInterfaceKind::Wired};
        QTest::newRow("nothing") << QList<NetInterface>{} << QStringList{"off", "off", "off"} << K{};
    }
    void availableKinds()
    {
        QFETCH(QList<NetInterface>, mainPath);
        QFETCH(QStringList, typeStates);
        QFETCH(QList<ProbeInterfaceKind>, kinds);
        FakePathWatcherFactory watchers;
        watchers.initialPath = [&](platform::physpath::PathFilter filter) {
            if (!filter.required) return path(mainPath);
            const int slot = filter.required == InterfaceType::Wifi       ? 0
                             : filter.required == InterfaceType::Cellular ? 1
                                                                          : 2;
            // A path for one type carries no interfaces, so only its status and reason can speak
            // for that type. "denied" is unsatisfied like "off", with a reason added below.
            PathInfo p = path({}, {}, typeStates[slot] == "ok" ? PathStatus::Satisfied : PathStatus::Unsatisfied);
            if (typeStates[slot] == "denied")
                p.unsatisfiedReason = filter.required == InterfaceType::Wifi ? "wifiDenied" : "cellularDenied";
            return p;
        };
        PhysicalPathMonitor monitor(&watchers);
        monitor.start();
        QCOMPARE(monitor.availableKinds(), kinds);
    }

    void interfaceLookup()
    {
        ManualClock clock;
        FakePathWatcherFactory watchers;
        using Found = std::optional<NetInterface>;
        // The outer optional tells whether the lookup has ended, the inner one whether it found a
        // link. A set outer value holding Found() therefore means "ended, none found". `out` is
        // written when the coroutine resumes, so it must outlive the lookup.
        auto lookup = [&](ProbeInterfaceKind kind, qint64 timeoutMs, platform::CancellationToken token,
                          std::optional<Found> &out) -> QCoro::Task<> {
            out = co_await PhysicalPathMonitor::interface(kind, timeoutMs, token, &watchers, &clock);
        };

        // The first report decides, without waiting for the limit.
        std::optional<Found> wired;
        // The task runs up to its first suspension within this call, so the watcher is already
        // made and started on the next line.
        lookup(ProbeInterfaceKind::Wired, 1000, {}, wired);
        QCOMPARE(watchers.made.last()->startCount, 1);
        // A report without a wired link ends the wired lookup with none; it does not wait for a
        // better one. The clock has not moved, so the limit cannot be what ended it.
        watchers.made.last()->send(path({kWifi}));
        QTRY_VERIFY(wired.has_value());
        QCOMPARE(*wired, Found());

        std::optional<Found> wifi;
        lookup(ProbeInterfaceKind::Wifi, 1000, {}, wifi);
        watchers.made.last()->send(path({kWired, kWifi}));
        QTRY_VERIFY(wifi.has_value());
        QCOMPARE(*wifi, Found(kWifi));

        // No report: at the limit the watcher's current path answers.
        watchers.initialPath = [](auto) { return path({kCell}); };
        std::optional<Found> cell;
        // A limit of 0 does not end at once: nothing comes back while the clock stands still, and
        // the answer follows when it moves by 1 ms.
        lookup(ProbeInterfaceKind::Cellular, 0, {}, cell);
        QCoreApplication::processEvents();
        QVERIFY(!cell);
        clock.advance(platform::Duration(1));
        QTRY_VERIFY(cell.has_value());
        QCOMPARE(*cell, Found(kCell));

        // Cancelled: none, and an already cancelled task never starts the watcher.
        platform::CancellationSource source;
        std::optional<Found> cancelled;
        lookup(ProbeInterfaceKind::Cellular, 1000, source.token(), cancelled);
        // The watcher's current path still holds wwan0, so the empty result shows that cancelling,
        // unlike the limit, does not fall back on that path.
        source.cancel();
        QTRY_VERIFY(cancelled.has_value());
        QCOMPARE(*cancelled, Found());
        std::optional<Found> early;
        lookup(ProbeInterfaceKind::Cellular, 1000, source.token(), early);
        QTRY_VERIFY(early.has_value());
        QCOMPARE(*early, Found());
    }

    void interfaceKindsFromSysfs_data()
    {
        QTest::addColumn<QStringList>("files"); // "path=content"
        QTest::addColumn<int>("type");
        QTest::newRow("ethernet") << QStringList{"type=1", "uevent=INTERFACE=eth0"}
                                  << int(InterfaceType::WiredEthernet);
        QTest::newRow("wifi by devtype") << QStringList{"type=1", "uevent=DEVTYPE=wlan"} << int(InterfaceType::Wifi);
        // Creates the folder "wireless" with a file in it; the folder alone turns a link of type 1
        // into Wi-Fi.
        QTest::newRow("wifi by folder") << QStringList{"type=1", "wireless/x="} << int(InterfaceType::Wifi);
        QTest::newRow("modem") << QStringList{"type=1", "uevent=DEVTYPE=wwan"} << int(InterfaceType::Cellular);
        QTest::newRow("wireguard") << QStringList{"type=65534", "uevent=DEVTYPE=wireguard"}
                                   << int(InterfaceType::Other);
        QTest::newRow("tun") << QStringList{"type=65534", "tun_flags=0x1001"} << int(InterfaceType::Other);
        // Type 1 is also what the ethernet row has, so the presence of tun_flags must outweigh it.
        QTest::newRow("tap is a tunnel too") << QStringList{"type=1", "tun_flags=0x1002"} << int(InterfaceType::Other);
        QTest::newRow("ppp") << QStringList{"type=512"} << int(InterfaceType::Other);
        QTest::newRow("loopback") << QStringList{"type=772"} << int(InterfaceType::Loopback);
        // The folder if0 exists but is empty, so there is no type to read.
        QTest::newRow("gone") << QStringList{} << int(InterfaceType::Other);
    }
    void interfaceKindsFromSysfs()
    {
        QFETCH(QStringList, files);
        QFETCH(int, type);
        QTemporaryDir root;
        QDir().mkpath(root.filePath("if0"));
        for (const QString &entry : files) {
            // Splits at the first '=' only: "uevent=DEVTYPE=wlan" gives the file "uevent" with the
            // content "DEVTYPE=wlan".
            const QString name = entry.section('=', 0, 0);
            const QString file = root.filePath("if0/" + name);
            QDir().mkpath(QFileInfo(file).path());
            // Closed at the end of each turn of the loop, so the content is on disk before the
            // type is read.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(entry.section('=', 1).toUtf8() + "\n");
        }
        QCOMPARE(int(platform::physpath::LinuxPathWatcherFactory::interfaceType(root.path(), "if0")), type);
    }
};

// Supplies the QCoreApplication whose event loop the QTRY checks turn while a lookup finishes.
QTEST_GUILESS_MAIN(TestPhysicalPathMonitor)
#include "tst_physicalpathmonitor.moc"
