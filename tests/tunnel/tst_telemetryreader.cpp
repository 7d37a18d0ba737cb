// The WireGuard telemetry reader: the reply parser as a table, and the request race (reply,
// deadline, cancellation, refused send, no session) on a manual clock against the fake VPN
// preferences.
#include "platform/clock/clock.h"
#include "runningtask.h"
#include "testing/fakenetworkextension.h"
#include "testing/manualclock.h"
#include "tunnel/tunneltelemetryreader.h"

#include <QtTest>

using namespace tunnel;
using health::WGPeer;
using health::WGSnapshot;
using platform::netext::FakeNetworkExtension;
using platform::netext::FakeTunnelSession;
using namespace std::chrono_literals;

// Lets the expected peers be a column of the parser's table.
Q_DECLARE_METATYPE(QList<WGPeer>)

namespace {

// The value at which handshake times and byte totals must stop instead of wrapping round.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Starts with interface lines that belong to no peer, and leaves out peerB's nanoseconds so that a
// value carried over from peerA would show. The totals are 100 + 7 = 107 received and 200 + 9 =
// 209 sent.
const QString kTwoPeers = QStringLiteral("private_key=abc\n"
                                         "listen_port=51820\n"
                                         "public_key=peerA\n"
                                         "endpoint=203.0.113.5:443\n"
                                         "last_handshake_time_sec=1700000000\n"
                                         "last_handshake_time_nsec=500000000\n"
                                         "rx_bytes=100\n"
                                         "tx_bytes=200\n"
                                         "public_key=peerB\n"
                                         "last_handshake_time_sec=1700000005\n"
                                         "rx_bytes=7\n"
                                         "tx_bytes=9\n"
                                         "errno=0\n");

// A stored profile for the fake, so that onlySession() has a session to give.
platform::netext::StoredProfile profile()
{
    platform::netext::StoredProfile p;
    p.localizedDescription = QStringLiteral("Velmora");
    p.isEnabled = true;
    p.protocolConfiguration = platform::netext::TunnelProviderProtocol{
        QString::fromLatin1(platform::netext::kProviderBundleIdentifier), QStringLiteral("203.0.113.5"), {}};
    return p;
}

} // namespace

class TestTelemetryReader : public QObject {
    Q_OBJECT

    platform::ManualClock m_clock;

    // A null `session` sends the reader to the profiles stored in `ne`. The reader gets raw
    // pointers, so `ne` is declared before it in each test. One manual clock serves as clock and
    // scheduler, which keeps instants and deadlines in step; it is not reset between tests, so
    // they compare relative times.
    TunnelTelemetryReader reader(FakeNetworkExtension &ne, std::shared_ptr<platform::netext::TunnelSession> session)
    {
        TunnelTelemetryReader::Environment env;
        env.sessionProvider = [session] { return session; };
        env.networkExtension = &ne;
        env.clock = &m_clock;
        env.scheduler = &m_clock;
        return TunnelTelemetryReader(std::move(env));
    }

private slots:
    void parsesPeers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<WGPeer>>("peers");

        // 2 s give 2000 ms and 750000000 ns give 750 ms, together 2750. The last line is read
        // without a line break after it.
        QTest::newRow("one peer") << QStringLiteral("public_key=K\nrx_bytes=10\ntx_bytes=20\n"
                                                    "last_handshake_time_sec=2\nlast_handshake_time_nsec=750000000")
                                  << QList<WGPeer>{{QStringLiteral("K"), 2750, 10, 20}};
        // 999999 ns is one short of a millisecond and is cut off, not rounded up.
        QTest::newRow("nanoseconds below a millisecond add nothing")
            << QStringLiteral("public_key=K\nlast_handshake_time_nsec=999999")
            << QList<WGPeer>{{QStringLiteral("K"), 0, 0, 0}};
        // peerA gets 1700000000 s and 500 ms. peerB has no nanoseconds of its own and must end in
        // 000; with peerA's kept it would end in 500.
        QTest::newRow("two peers in order, counters reset")
            << kTwoPeers
            << QList<WGPeer>{{QStringLiteral("peerA"), 1700000000500, 100, 200},
                             {QStringLiteral("peerB"), 1700000005000, 7, 9}};
        // Received bytes and handshake come before any public_key line and are dropped, while the
        // 1 sent byte after it counts.
        QTest::newRow("counters before the first peer are ignored")
            << QStringLiteral("rx_bytes=5\nlast_handshake_time_sec=9\npublic_key=K\ntx_bytes=1")
            << QList<WGPeer>{{QStringLiteral("K"), 0, 0, 1}};
        // 12 replaces 10, and the unreadable "abc" leaves 12 in place rather than setting it to 0.
        QTest::newRow("last valid repeated value wins")
            << QStringLiteral("public_key=K\nrx_bytes=10\nrx_bytes=12\nrx_bytes=abc")
            << QList<WGPeer>{{QStringLiteral("K"), 0, 12, 0}};
        // Blanks, tabs and the carriage return are trimmed from key and value, and a leading plus
        // sign reads as 4.
        QTest::newRow("blanks around the equals sign")
            << QStringLiteral("  public_key = K \n\trx_bytes = 10\r\ntx_bytes\t=+4")
            << QList<WGPeer>{{QStringLiteral("K"), 0, 10, 4}};
        // A negative count is taken as it is. "1 2" and "1.5" are not whole numbers, so those
        // fields stay 0.
        QTest::newRow("signs, inner blanks and decimals")
            << QStringLiteral("public_key=K\nrx_bytes=-3\ntx_bytes=1 2\nlast_handshake_time_sec=1.5")
            << QList<WGPeer>{{QStringLiteral("K"), 0, -3, 0}};
        // A line is split at its first equals sign only, since base64 keys may end in one.
        QTest::newRow("a key ending in = keeps it")
            << QStringLiteral("public_key=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=")
            << QList<WGPeer>{{QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="), 0, 0, 0}};
        QTest::newRow("empty key still starts a peer")
            << QStringLiteral("public_key=\nrx_bytes=1") << QList<WGPeer>{{QString(), 0, 1, 0}};
        QTest::newRow("keys are case-sensitive")
            << QStringLiteral("public_key=K\nRX_BYTES=10") << QList<WGPeer>{{QStringLiteral("K"), 0, 0, 0}};
        // The second value is one above the largest qint64, so it is skipped and the earlier 5
        // stays.
        QTest::newRow("out of range numbers do not read")
            << QStringLiteral("public_key=K\nrx_bytes=5\nrx_bytes=9223372036854775808")
            << QList<WGPeer>{{QStringLiteral("K"), 0, 5, 0}};
        // Turning these seconds into milliseconds would overflow, so the result stops at the
        // maximum, and the extra 999 ms must not push it over.
        QTest::newRow("huge handshake seconds saturate")
            << QStringLiteral(
                   "public_key=K\nlast_handshake_time_sec=9223372036854775807\nlast_handshake_time_nsec=999000000")
            << QList<WGPeer>{{QStringLiteral("K"), kMax, 0, 0}};
        QTest::newRow("interface lines only") << QStringLiteral("private_key=abc\nlisten_port=1\n") << QList<WGPeer>{};
    }
    void parsesPeers()
    {
        QFETCH(QString, text);
        QFETCH(QList<WGPeer>, peers);
        QCOMPARE(parseRuntimeStats(text), peers);
    }

    // kMax + 10 stays at kMax while the sent bytes add up normally, 1 + 2 = 3. The latest
    // handshake is the larger of 5 and 9, and 0 when there are no peers.
    void totalsSaturate()
    {
        const WGSnapshot s =
            makeWGSnapshot({{QStringLiteral("a"), 5, kMax, 1}, {QStringLiteral("b"), 9, 10, 2}}, 1ns, 2ns);
        QCOMPARE(s.totalRx, kMax);
        QCOMPARE(s.totalTx, 3);
        QCOMPARE(s.latestHandshakeMs, 9);
        QCOMPARE(makeWGSnapshot({}, 1ns, 2ns).latestHandshakeMs, 0);
    }

    // The reply wins the race: peers, totals, and both instants from the continuous clock.
    void snapshotFromReply()
    {
        FakeNetworkExtension ne(FakeNetworkExtension::Delivery::WorkerThread);
        ne.addProfile(profile());
        auto session = ne.onlySession();
        // The outer optional says whether the session answers at all, the inner one whether the
        // answer has data. Returning nullopt here means silence.
        session->responder = [](const QByteArray &m) -> std::optional<std::optional<QByteArray>> {
            // The request is a single byte of value 5; any other message stays unanswered and the
            // test would not finish.
            if (m == QByteArray(1, char(5))) return std::optional<QByteArray>(kTwoPeers.toUtf8());
            return std::nullopt;
        };
        TunnelTelemetryReader r = reader(ne, session);
        const auto sentAt = m_clock.continuous();
        // The timeout cannot run out here, because nothing moves the manual clock.
        RunningTask<std::optional<WGSnapshot>> task(r.snapshot(5000));
        QTRY_VERIFY(task.done());
        QVERIFY(task.value());
        const WGSnapshot &s = *task.value();
        QCOMPARE(s.peers.size(), 2);
        QCOMPARE(s.totalRx, 107);
        QCOMPARE(s.totalTx, 209);
        QCOMPARE(s.latestHandshakeMs, 1700000005000);
        // The clock stands still during the exchange, so the sending and receiving instants are
        // equal.
        QCOMPARE(s.sentAt, sentAt);
        QCOMPARE(s.receivedAt, sentAt);
        QCOMPARE(session->messages, QList<QByteArray>{QByteArray(1, char(5))});
    }

    void repliesWithoutPeersOrText_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("reply");
        QTest::addColumn<bool>("hasSnapshot");
        // Text without a peer is still an answer and gives an empty snapshot; a reply that is
        // blank, empty or without data gives none.
        QTest::newRow("interface lines only") << std::optional<QByteArray>("private_key=a\nlisten_port=1\n") << true;
        QTest::newRow("white space only") << std::optional<QByteArray>(" \n\t\r\n") << false;
        QTest::newRow("empty data") << std::optional<QByteArray>(QByteArray()) << false;
        QTest::newRow("no data") << std::optional<QByteArray>() << false;
    }
    void repliesWithoutPeersOrText()
    {
        QFETCH(std::optional<QByteArray>, reply);
        QFETCH(bool, hasSnapshot);
        FakeNetworkExtension ne;
        ne.addProfile(profile());
        auto session = ne.onlySession();
        // An empty `reply` is wrapped in a set outer optional, so the "no data" row is an answer
        // without data, not silence.
        session->responder = [reply](const QByteArray &) -> std::optional<std::optional<QByteArray>> { return reply; };
        TunnelTelemetryReader r = reader(ne, session);
        RunningTask<std::optional<WGSnapshot>> task(r.snapshot(1000));
        settleEvents();
        // The clock has not moved, so the reply ended the task and not the deadline.
        QVERIFY(task.done());
        QCOMPARE(task.value().has_value(), hasSnapshot);
        if (hasSnapshot) {
            QVERIFY(task.value()->peers.isEmpty());
            QCOMPARE(task.value()->totalRx, 0);
        }
    }

    // A silent extension: the deadline ends the wait (never before 1 ms), and the late reply is
    // dropped.
    void deadlineWinsAndLateReplyIsDropped_data()
    {
        QTest::addColumn<qint64>("timeoutMs");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("500 ms") << qint64(500) << 500;
        // A timeout below 1 is raised to 1 ms, so the task must still be waiting before the clock
        // moves.
        QTest::newRow("zero waits 1 ms") << qint64(0) << 1;
        QTest::newRow("negative waits 1 ms") << qint64(-20) << 1;
    }
    void deadlineWinsAndLateReplyIsDropped()
    {
        QFETCH(qint64, timeoutMs);
        QFETCH(int, waitMs);
        FakeNetworkExtension ne;
        ne.addProfile(profile());
        auto session = ne.onlySession();
        session->responder = [](const QByteArray &) -> std::optional<std::optional<QByteArray>> {
            return std::nullopt;
        };
        TunnelTelemetryReader r = reader(ne, session);
        RunningTask<std::optional<WGSnapshot>> task(r.snapshot(timeoutMs));
        settleEvents();
        // Goes to one millisecond before the deadline, 499 of 500, where the task must still wait.
        // For the 1 ms rows there is nothing to skip.
        if (waitMs > 1) {
            m_clock.advance(std::chrono::milliseconds(waitMs - 1));
            settleEvents();
        }
        QVERIFY(!task.done());
        m_clock.advance(1ms);
        settleEvents();
        QVERIFY(task.done());
        QVERIFY(!task.value());
        // The fake keeps the callbacks of messages it did not answer, which lets the test reply
        // after the deadline.
        QCOMPARE(session->unanswered.size(), 1);
        session->unanswered.first()(kTwoPeers.toUtf8()); // too late: nobody waits
        settleEvents();
        // The late text holds two valid peers, so a reader that still took it would show a
        // snapshot here.
        QVERIFY(!task.value());
    }

    void cancellationEndsTheWait()
    {
        FakeNetworkExtension ne;
        ne.addProfile(profile());
        auto session = ne.onlySession();
        session->responder = [](const QByteArray &) -> std::optional<std::optional<QByteArray>> {
            return std::nullopt;
        };
        TunnelTelemetryReader r = reader(ne, session);

        // A token cancelled beforehand ends the task before the event loop turns and before
        // anything is sent.
        platform::CancellationSource early;
        early.cancel();
        RunningTask<std::optional<WGSnapshot>> before(r.snapshot(5000, early.token()));
        QVERIFY(before.done());
        QVERIFY(!before.value());
        QVERIFY(session->messages.isEmpty());

        platform::CancellationSource later;
        RunningTask<std::optional<WGSnapshot>> during(r.snapshot(5000, later.token()));
        settleEvents();
        // Still waiting, so what ends the task below is the cancellation; the clock is not moved
        // in this test.
        QVERIFY(!during.done());
        later.cancel();
        settleEvents();
        QVERIFY(during.done());
        QVERIFY(!during.value());

        // The health engine reads through the interface, with the same token.
        health::TelemetrySource &source = r;
        // A fresh source is needed, since the tokens of the two above are already cancelled.
        platform::CancellationSource engineStop;
        RunningTask<std::optional<WGSnapshot>> read(source.snapshot(5000, engineStop.token()));
        settleEvents();
        QVERIFY(!read.done());
        engineStop.cancel();
        settleEvents();
        QVERIFY(read.done());
        QVERIFY(!read.value());
    }

    void refusedOrMissingSession_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("send refused") << QStringLiteral("refused");
        QTest::newRow("no profile stored") << QStringLiteral("noProfile");
        QTest::newRow("load fails") << QStringLiteral("loadError");
    }
    void refusedOrMissingSession()
    {
        QFETCH(QString, situation);
        FakeNetworkExtension ne;
        // Stays null except in the refused case, so the other two go through the profiles stored
        // in `ne`. "noProfile" has no branch because an empty fake is already that situation.
        std::shared_ptr<platform::netext::TunnelSession> given;
        if (situation == QLatin1String("refused")) {
            ne.addProfile(profile());
            ne.onlySession()->sendError = platform::netext::VPNError::vpn(
                platform::netext::VPNError::ConfigurationInvalid, QStringLiteral("not running"));
            given = ne.onlySession();
        } else if (situation == QLatin1String("loadError")) {
            // A profile is stored here too, so the failing load ends the read and not the lack of
            // a profile.
            ne.addProfile(profile());
            ne.loadError = platform::netext::VPNError::vpn(platform::netext::VPNError::ConfigurationReadWriteFailed,
                                                           QStringLiteral("io"));
        }
        TunnelTelemetryReader r = reader(ne, given);
        RunningTask<std::optional<WGSnapshot>> task(r.snapshot(5000));
        settleEvents();
        QVERIFY(task.done()); // at once, not after the deadline
        QVERIFY(!task.value());
    }

    // Without a session from the provider, the first stored profile's session is asked.
    void withoutSessionUsesFirstProfile()
    {
        FakeNetworkExtension ne(FakeNetworkExtension::Delivery::WorkerThread);
        ne.addProfile(profile());
        ne.onlySession()->responder = [](const QByteArray &) -> std::optional<std::optional<QByteArray>> {
            return std::optional<QByteArray>("public_key=K\nrx_bytes=3\n");
        };
        // The null session is what makes the reader load the profiles and ask the first one's
        // session.
        TunnelTelemetryReader r = reader(ne, nullptr);
        RunningTask<std::optional<WGSnapshot>> task(r.snapshot(5000));
        QTRY_VERIFY(task.done());
        QVERIFY(task.value());
        QCOMPARE(task.value()->totalRx, 3);
        // The profiles are loaded once for the one snapshot.
        QCOMPARE(ne.loads, 1);
    }
};

// Gives the tests a QCoreApplication, whose event loop the tasks need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestTelemetryReader)
#include "tst_telemetryreader.moc"
