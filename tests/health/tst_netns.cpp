// The Linux path watcher and the bound probes on real links, inside a network namespace of the
// test's own. Needs root (the CI runs as root); skips otherwise.

#include "health/headprobe.h"
#include "platform/http/networktransport.h"
#include "health/physicalpathmonitor.h"
#include "health/scopedresolver.h"
#include "probetestsupport.h"

#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

using namespace health;
using platform::physpath::InterfaceType;
using platform::physpath::NetInterface;

namespace {

// The limit for lookups, queries and probes that end on their own well before it: a loaded machine
// may take seconds over a first TLS handshake or a reply, and the test waits past the limit, so
// only the code under test decides when each ends.
constexpr int kLimitMs = 30'000;

template <typename T> T awaitEnd(QCoro::Task<T> task)
{
    return awaitTask(std::move(task), kLimitMs + 5000);
}

bool ip(const QString &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(QStringLiteral("ip"), arguments.split(' '));
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestNetns : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_sysfs;
    std::unique_ptr<platform::physpath::LinuxPathWatcherFactory> m_watchers;
    const NetInterface kD0{QStringLiteral("vd0"), 0, InterfaceType::WiredEthernet};

    void fakeSysfs(const QString &name, int arpType)
    {
        QDir().mkpath(m_sysfs.filePath(name));
        QFile f(m_sysfs.filePath(name + "/type"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(arpType) + "\n");
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) QSKIP("needs root to make a network namespace");
        if (::unshare(CLONE_NEWNET) != 0) QSKIP("cannot make a network namespace here");
        if (!ip("link set lo up")) QSKIP("the ip tool (iproute2) is missing");
        // /sys/class/net still shows the outer namespace: describe our links ourselves.
        fakeSysfs("vd0", 1);
        fakeSysfs("vd1", 1);
        fakeSysfs("vtun", 65534);
        m_watchers = std::make_unique<platform::physpath::LinuxPathWatcherFactory>(m_sysfs.path());
        // Dummy links where the kernel has them, else veth pairs (whose peers stay down).
        for (const char *name : {"vd0", "vd1", "vtun"})
            if (!ip(QStringLiteral("link add %1 type dummy").arg(name)) &&
                !ip(QStringLiteral("link add %1 type veth peer name %1p").arg(name)))
                QSKIP("the kernel makes neither dummy nor veth links here");
        // A veth link has carrier only while its peer is up.
        ip("link set vd0p up");
        ip("link set vtunp up");
    }

    void pathFollowsLinksAndRoutes()
    {
        PhysicalPathMonitor monitor(m_watchers.get());
        QList<PhysicalPath> changes;
        monitor.setOnChange([&](const PhysicalPath &p) { changes << p; });
        monitor.start();
        QTest::qWait(20); // the first report is the baseline
        QCOMPARE(monitor.currentSnapshot().status, PhysicalPathStatus::Unsatisfied);
        QVERIFY(monitor.availableKinds().isEmpty());

        QVERIFY(ip("link set vd0 up"));
        QVERIFY(ip("addr add 10.77.0.1/24 dev vd0"));
        QVERIFY(ip("route add default via 10.77.0.254 dev vd0"));
        QTRY_VERIFY(!changes.isEmpty() && changes.last().status == PhysicalPathStatus::Satisfied);
        QCOMPARE(changes.last().interfaceNames, QSet<QString>{"vd0"});
        QCOMPARE(changes.last().gateways, QStringList{"10.77.0.254"});
        QCOMPARE(monitor.availableKinds(), QList<ProbeInterfaceKind>{ProbeInterfaceKind::Wired});

        // A default route through the tunnel's link is no physical path.
        QVERIFY(ip("link set vtun up"));
        QVERIFY(ip("addr add 10.88.0.1/24 dev vtun"));
        QVERIFY(ip("route add default dev vtun table 51820"));
        QCoreApplication::processEvents();
        QCOMPARE(monitor.currentSnapshot().interfaceNames, QSet<QString>{"vd0"});
        QCOMPARE(monitor.currentSnapshot().gateways, QStringList{"10.77.0.254"});

        const int before = int(changes.size());
        QVERIFY(ip("route del default via 10.77.0.254 dev vd0"));
        QTRY_COMPARE(changes.size(), before + 1);
        QCOMPARE(changes.last().status, PhysicalPathStatus::Unsatisfied);
        QVERIFY(ip("route add default via 10.77.0.254 dev vd0"));
        QTRY_COMPARE(changes.size(), before + 2);
        monitor.stop();
    }

    void interfaceLookupFindsTheLink()
    {
        const auto wired =
            awaitEnd(PhysicalPathMonitor::interface(ProbeInterfaceKind::Wired, kLimitMs, {}, m_watchers.get()));
        QVERIFY(wired);
        QCOMPARE(wired->name, QStringLiteral("vd0"));
        QCOMPARE(awaitEnd(PhysicalPathMonitor::interface(ProbeInterfaceKind::Wifi, kLimitMs, {}, m_watchers.get())),
                 std::optional<NetInterface>());
    }

    void boundDnsQuery()
    {
        QUdpSocket responder;
        QVERIFY(responder.bind(QHostAddress("10.77.0.1"), 0));
        connect(&responder, &QUdpSocket::readyRead, &responder, [&] {
            while (responder.hasPendingDatagrams()) {
                const auto d = responder.receiveDatagram();
                QByteArray reply = d.data();
                reply[2] = char(0x81);
                reply[3] = char(0x80);
                reply[7] = 1; // one answer
                reply += QByteArray::fromHex("c00c00010001000000100004") + QByteArray::fromHex("0a4d0005");
                responder.writeDatagram(d.makeReply(reply));
            }
        });
        platform::sockets::LinuxConnectionFactory connections;
        ScopedResolver resolver({&connections, nullptr, responder.localPort()});
        QCOMPARE(awaitEnd(resolver.query("probe.test", "10.77.0.1", kD0, kLimitMs)),
                 ScopedResolveResult::found({"10.77.0.5"}));
        // A link that is down cannot carry the query.
        const NetInterface down{QStringLiteral("vd1"), 0, InterfaceType::WiredEthernet};
        QCOMPARE(awaitEnd(resolver.query("probe.test", "10.77.0.1", down, kLimitMs)),
                 ScopedResolveResult::ifaceUnavailable());
    }

    void boundHeadProbe()
    {
        const TestCertificates certs = makeTestCertificates(ServerCertMode::Valid, {}, {"probe.test"});
        QTemporaryDir dir;
        QFile ca(dir.filePath("ca.pem"));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(certs.caPem);
        ca.close();
        TlsResponder server(certs, TlsResponder::Mode::answer, "HTTP/1.1 204 No Content\r\n\r\n");
        QVERIFY(server.listen(QHostAddress("10.77.0.1"), 0));
        platform::http::NetworkTransport transport({ca.fileName()});
        HeadProbe probe({&transport, nullptr, nullptr, [](auto, auto, auto) {}});
        const BypassTarget target{"probe.test", server.serverPort(), "/"};
        QCOMPARE(awaitEnd(probe.run(QStringLiteral("10.77.0.1"), target, kD0, kLimitMs)), BypassProbeResult::Alive);
        const NetInterface down{QStringLiteral("vd1"), 0, InterfaceType::WiredEthernet};
        QCOMPARE(awaitEnd(probe.run(QStringLiteral("10.77.0.9"), target, down, kLimitMs)),
                 BypassProbeResult::IfaceUnavailable);
    }
};

QTEST_GUILESS_MAIN(TestNetns)
#include "tst_netns.moc"
