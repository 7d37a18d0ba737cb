// The obfuscation watch on a manual clock with scripted runtime-statistics replies: the handshake
// phase, the summary line, hop lines at most every 5 minutes, and the ways the watch ends.
#include "platform/clock/clock.h"
#include "runningtask.h"
#include "testing/manualclock.h"
#include "tunnel/obfuscationwatch.h"
#include "vpnmanagerharness.h"

#include <QtTest>

using namespace tunnel;
using namespace std::chrono_literals;

namespace {

QByteArray status(bool handshake, int hops)
{
    return QStringLiteral("obfuscation_mode=wave\nendpoint=203.0.113.5:443\nautoselect=1\n"
                          "last_handshake_time_sec=%1\nhop_count=%2\nhop_last_reason=timeout\n")
        .arg(handshake ? 1700000000 : 0)
        .arg(hops)
        .toUtf8();
}

} // namespace

class TestObfuscationWatch : public QObject {
    Q_OBJECT

    struct Run {
        platform::ManualClock clock;
        platform::CancellationSource cancel;
        bool connected = true;
        // The reply of poll n (from 0); none: no reply.
        std::function<std::optional<QByteArray>(int)> script;
        QList<qint64> pollsAtSecs;
        QStringList lines;
        std::unique_ptr<RunningVoidTask> task;
        std::chrono::nanoseconds t0 = clock.continuous();

        void start()
        {
            ObfuscationWatchEnvironment env;
            env.clock = &clock;
            env.scheduler = &clock;
            env.stillConnected = [this] { return connected; };
            env.poll = [this](platform::CancellationToken) -> QCoro::Task<std::optional<QByteArray>> {
                const int n = pollsAtSecs.size();
                pollsAtSecs << std::chrono::duration_cast<std::chrono::seconds>(clock.continuous() - t0).count();
                co_return script(n);
            };
            env.log = [this](SupportLog::Event event, const QString &line) {
                lines << SupportLog::rawValue(event) + QLatin1Char(' ') + line;
            };
            task = std::make_unique<RunningVoidTask>(runObfuscationWatch(env, cancel.token()));
            settleEvents();
        }
        void advance(std::chrono::seconds by)
        {
            for (int i = 0; i < by.count(); ++i) {
                clock.advance(1s);
                settleEvents();
            }
        }
    };

private slots:
    void handshakeAtFirstPoll()
    {
        Run r;
        r.script = [](int) { return std::optional<QByteArray>(status(true, 2)); };
        r.start();
        QCOMPARE(r.lines, QStringList{QStringLiteral("vpn_path mode=wave port=443 auto=1 hops=2 last=timeout")});
        r.advance(29s);
        QCOMPARE(r.pollsAtSecs, QList<qint64>{0});
        r.advance(1s);
        QCOMPARE(r.pollsAtSecs, (QList<qint64>{0, 30}));
        QCOMPARE(r.lines.size(), 1); // the count did not grow
    }

    void noHandshakeEver()
    {
        Run r;
        r.script = [](int n) { return n == 15 ? std::optional<QByteArray>(status(false, 1)) : std::nullopt; };
        r.start();
        r.advance(14s);
        QVERIFY(r.lines.isEmpty());
        r.advance(1s);
        QList<qint64> expected;
        for (int i = 0; i < 16; ++i)
            expected << i;
        QCOMPARE(r.pollsAtSecs, expected);
        QCOMPARE(r.lines, QStringList{QStringLiteral("vpn_path mode=wave port=443 auto=1 hops=1 last=timeout")});
        r.advance(30s);
        QCOMPARE(r.pollsAtSecs.last(), 45);
    }

    // Polls every 30 s: hops 2 at the start; 3 writes a line; 4 within 5 minutes writes nothing and
    // leaves the comparison at 3; 4 after 5 minutes writes; a fall is followed down.
    void hopLines()
    {
        Run r;
        const QList<int> hops{2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 2};
        r.script = [hops](int n) { return std::optional<QByteArray>(status(true, hops.value(n, 2))); };
        r.start();
        r.advance(30s);
        QCOMPARE(r.lines.size(), 2);
        QCOMPARE(r.lines.last(), QStringLiteral("vpn_hop hops=3 reason=timeout mode=wave port=443"));
        r.advance(270s); // polls at 60 .. 300 s: within 5 minutes of the line at 30 s
        QCOMPARE(r.lines.size(), 2);
        r.advance(30s); // 330 s: 4 against 3
        QCOMPARE(r.lines.size(), 3);
        QCOMPARE(r.lines.last(), QStringLiteral("vpn_hop hops=4 reason=timeout mode=wave port=443"));
        r.advance(300s); // 360 .. 630 s: 4, then 1 at 360 s, 2 at 390 s are within 5 minutes
        QCOMPARE(r.lines.size(), 3);
        r.advance(30s); // 660 s: 2 (script default) against 2 seen at 630 s
        QCOMPARE(r.lines.size(), 3);
    }

    void countFallsThenRises()
    {
        Run r;
        const QList<int> hops{5, 3, 4};
        r.script = [hops](int n) { return std::optional<QByteArray>(status(true, hops.value(n, 4))); };
        r.start();
        r.advance(30s);
        QCOMPARE(r.lines.size(), 1);
        r.advance(30s);
        QCOMPARE(r.lines.size(), 2);
        QCOMPARE(r.lines.last(), QStringLiteral("vpn_hop hops=4 reason=timeout mode=wave port=443"));
    }

    void endsWhenCancelledOrNoLongerConnected_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("disconnect cancels the task") << true;
        QTest::newRow("reasserting") << false;
    }
    void endsWhenCancelledOrNoLongerConnected()
    {
        QFETCH(bool, cancel);
        Run r;
        r.script = [](int n) { return std::optional<QByteArray>(status(true, n + 1)); };
        r.start();
        r.advance(10s);
        if (cancel)
            r.cancel.cancel();
        else
            r.connected = false;
        settleEvents();
        r.advance(60s);
        QVERIFY(r.task->done());
        QCOMPARE(r.lines.size(), 1);
        QCOMPARE(r.pollsAtSecs, QList<qint64>{0});
    }

    void endsInHandshakePhase()
    {
        Run r;
        r.script = [](int) { return std::optional<QByteArray>(status(false, 0)); };
        r.start();
        r.advance(3s);
        r.connected = false;
        r.advance(5s);
        QVERIFY(r.task->done());
        QVERIFY(r.lines.isEmpty());
        // The condition is tested before each pause: the pause that began at 3 s still ends in a poll.
        QCOMPARE(r.pollsAtSecs, (QList<qint64>{0, 1, 2, 3, 4}));
    }

    void undecodableReplyIsEmpty()
    {
        Run r;
        r.script = [](int n) {
            return n == 0 ? std::optional<QByteArray>("last_handshake_time_sec=5\n\xff")
                          : std::optional<QByteArray>(status(true, 1));
        };
        r.start();
        r.advance(1s);
        QCOMPARE(r.pollsAtSecs, (QList<qint64>{0, 1}));
        QCOMPARE(r.lines.size(), 1);
    }

    // The connection manager's watch asks its profile's session with message 5 and writes to
    // the manager's log; it starts at the first connected report and ends at the disconnect.
    void throughTheConnectionManager()
    {
        Harness h;
        h.addProfile();
        auto env = h.environment();
        env.obfuscationWatch = [&h](platform::CancellationToken token) {
            return h.manager->runObfuscationWatch(token);
        };
        h.manager = std::make_unique<VPNManager>(env);
        settle();
        auto session = h.ne.onlySession();
        session->responder = [](const QByteArray &m) -> std::optional<std::optional<QByteArray>> {
            if (m == QByteArray(1, char(5))) return std::optional<QByteArray>(status(true, 2));
            return std::optional<QByteArray>();
        };
        session->setStatus(platform::netext::VPNStatus::Connected);
        settle();
        QCOMPARE(h.logLines, QStringList{QStringLiteral("vpn_path mode=wave port=443 auto=1 hops=2 last=timeout")});
        session->setStatus(platform::netext::VPNStatus::Disconnected);
        settle();
        const int polls = session->messages.count(QByteArray(1, char(5)));
        h.advance(60000ms, 1000ms);
        QCOMPARE(session->messages.count(QByteArray(1, char(5))), polls);
    }
};

QTEST_GUILESS_MAIN(TestObfuscationWatch)
#include "tst_obfuscationwatch.moc"
