// The health engine's silent restart through the connection manager's hooks, on the fake VPN
// preferences and a manual clock: success, each failed step, the repair token going stale or
// replaced, and a second restart while one runs.
#include "runningtask.h"
#include "vpnmanagerharness.h"

#include <QtTest>

using namespace tunnel;
using namespace std::chrono_literals;
using platform::netext::VPNStatus;

namespace {
using OptText = std::optional<QString>;
}
// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace. ConnectionState is also a column type in failedSteps_data().
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(ConnectionState)

class TestSilentRepair : public QObject {
    Q_OBJECT

    // A configured manager whose tunnel is connected.
    static VPNManager &connected(Harness &h)
    {
        h.addProfile();
        VPNManager &m = h.make();
        h.ne.onlySession()->setStatus(VPNStatus::Connected);
        settle();
        // QVERIFY cannot be used here: on failure it returns without a value, and this function
        // returns a reference. qFatal ends the whole run instead.
        if (!m.isConfigured() || m.connectionState() != ConnectionState::Connected) qFatal("setup failed");
        return m;
    }

    // Makes the calls go through the hooks interface instead of the manager's own type.
    static health::SmartStatusVPNHooks &hooks(VPNManager &m) { return m; }

private slots:
    void restartSucceeds()
    {
        Harness h;
        VPNManager &m = connected(h);
        auto session = h.ne.onlySession();
        const auto token = health::RepairToken::make();
        // 500 is the delay in ms before the start, 5000 the limit in ms for the connection to come
        // up.
        RunningTask<bool> task(hooks(m).silentTunnelRestart(token, 500, 5000));
        // No time has passed yet, so the restart sets the flag and the token before its first
        // wait.
        QVERIFY(m.selfHealInProgress());
        QCOMPARE(m.repairToken(), std::optional<health::RepairToken>(token));
        h.advance(400ms);
        // At 400 ms the stop is out but the 500 ms delay still runs. At 800 ms the start has been
        // sent and the tunnel is up again.
        QCOMPARE(session->stops, 1);
        QVERIFY(session->starts.isEmpty()); // still in the start delay
        h.advance(400ms);
        QVERIFY(task.done());
        QVERIFY(task.value());
        QCOMPARE(session->starts.size(), 1);
        // The preparation message goes out right before the start.
        QCOMPARE(session->messages.last(), QByteArray(1, char(4)));
        QVERIFY(!m.selfHealInProgress());
        QVERIFY(!m.repairToken());
        QVERIFY(!m.lastRepairFailStep());
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QVERIFY(hooks(m).isTunnelConnected());
    }

    void failedSteps_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<qint64>("connectTimeoutMs");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("stops");
        QTest::addColumn<ConnectionState>("finalState");
        const auto up = ConnectionState::Connected;
        const auto down = ConnectionState::Disconnected;

        // The stop is sent but has no effect, so the restart gives up before any start: 0 starts,
        // 1 stop, still connected.
        QTest::newRow("tunnel never goes down") << "stuckUp" << qint64(5000) << "disconnect" << 0 << 1 << up;
        // The second stop comes after the failed start and takes the hanging tunnel down, so the
        // final state is Disconnected.
        QTest::newRow("tunnel hangs in connecting") << "neverUp" << qint64(5000) << "connect" << 1 << 2 << down;
        // The status is read once, before the start has got through; the late start is not undone.
        QTest::newRow("no connect time") << "" << qint64(0) << "connect" << 1 << 1 << up;
        // In this row and the next two the obstacle exists before the restart begins, yet one stop
        // is counted and no start. The precondition is thus tested after the stop, and the tunnel
        // stays down.
        QTest::newRow("user stopped the tunnel") << "userStop" << qint64(5000) << "precondition" << 0 << 1 << down;
        QTest::newRow("server change runs") << "serverChange" << qint64(5000) << "precondition" << 0 << 1 << down;
        QTest::newRow("no profile installed") << "unconfigured" << qint64(5000) << "precondition" << 0 << 1 << down;
    }
    void failedSteps()
    {
        QFETCH(QString, situation);
        QFETCH(qint64, connectTimeoutMs);
        QFETCH(QString, step);
        QFETCH(int, starts);
        QFETCH(int, stops);
        QFETCH(ConnectionState, finalState);
        Harness h;
        VPNManager &m = connected(h);
        auto session = h.ne.onlySession();
        session->autoDisconnect = situation != QLatin1String("stuckUp");
        session->autoConnect = situation != QLatin1String("neverUp");
        if (situation == QLatin1String("userStop")) h.group.setBool(QStringLiteral("routing.userInitiatedStop"), true);
        if (situation == QLatin1String("serverChange")) m.setServerChangeInProgress(true);
        if (situation == QLatin1String("unconfigured")) m.setConfigured(false);

        RunningTask<bool> task(hooks(m).silentTunnelRestart(health::RepairToken::make(), 0, connectTimeoutMs));
        h.advance(500ms);
        // The fake does not move by itself in this case, so the test puts it into Connecting once
        // the start has been seen.
        if (situation == QLatin1String("neverUp") && session->starts.size() == 1)
            session->setStatus(VPNStatus::Connecting);
        // Makes 9000 ms in all, enough for the 5000 ms connect limit plus the time spent on the
        // stop.
        h.advance(8500ms);
        QVERIFY(task.done());
        QVERIFY(!task.value());
        QCOMPARE(hooks(m).lastRepairFailStep(), OptText(step));
        QCOMPARE(session->starts.size(), starts);
        QCOMPARE(session->stops, stops);
        QVERIFY(!m.selfHealInProgress());
        QVERIFY(!m.repairToken());
        // The real status is published again after the repair.
        QCOMPARE(m.connectionState(), finalState);
    }

    // The engine resets its health during the connect wait: the wait notices within one poll.
    void invalidatedTokenEndsTheWait()
    {
        Harness h;
        VPNManager &m = connected(h);
        h.ne.onlySession()->autoConnect = false;
        // With a limit of 60000 ms and only about 1100 ms played, the end of the task cannot come
        // from the timeout.
        RunningTask<bool> task(hooks(m).silentTunnelRestart(health::RepairToken::make(), 0, 60000));
        h.advance(1000ms);
        QCOMPARE(h.ne.onlySession()->starts.size(), 1);
        QVERIFY(!task.done());
        hooks(m).invalidateRepairToken();
        h.advance(100ms, 10ms);
        QVERIFY(task.done());
        QVERIFY(!task.value());
        // Losing the token during the connect wait is reported as "precondition", not as
        // "connect".
        QCOMPARE(m.lastRepairFailStep(), OptText(QStringLiteral("precondition")));
        QVERIFY(!m.selfHealInProgress());
    }

    // A newer repair took the token over: the old restart fails and leaves the new one's flags.
    void replacedTokenKeepsNewerRepair()
    {
        Harness h;
        VPNManager &m = connected(h);
        h.ne.onlySession()->autoConnect = false;
        RunningTask<bool> task(hooks(m).silentTunnelRestart(health::RepairToken::make(), 0, 60000));
        h.advance(1000ms);
        const auto newer = health::RepairToken::make();
        // Only the token is exchanged; no second restart runs. The old one has to notice that the
        // manager's token is no longer its own.
        m.setRepairToken(newer);
        h.advance(200ms);
        QVERIFY(task.done());
        QVERIFY(!task.value());
        QCOMPARE(m.lastRepairFailStep(), OptText(QStringLiteral("precondition")));
        // A restart may clear the flag and the token only while the token is still its own;
        // otherwise the end of the old one would make the newer repair look finished.
        QVERIFY(m.selfHealInProgress());
        QCOMPARE(m.repairToken(), std::optional<health::RepairToken>(newer));
    }

    void secondRestartWhileOneRuns()
    {
        Harness h;
        VPNManager &m = connected(h);
        const auto first = health::RepairToken::make();
        RunningTask<bool> running(hooks(m).silentTunnelRestart(first, 0, 5000));
        // Refused before any time passes, because the first restart still holds the token. The
        // refusal records a failed step but leaves the token and the running restart alone.
        RunningTask<bool> second(hooks(m).silentTunnelRestart(health::RepairToken::make(), 0, 5000));
        QVERIFY(second.done());
        QVERIFY(!second.value());
        QCOMPARE(m.lastRepairFailStep(), OptText(QStringLiteral("precondition")));
        QCOMPARE(m.repairToken(), std::optional<health::RepairToken>(first));
        h.advance(2000ms);
        QVERIFY(running.done());
        QVERIFY(running.value());
        // Only the start of a restart empties the step.
        QCOMPARE(m.lastRepairFailStep(), OptText(QStringLiteral("precondition")));
    }

    // No profile is added here, so there is no tunnel manager. Invalidating without a token must
    // simply leave it empty.
    void invalidateWithoutTokenAndConnectedWithoutProfile()
    {
        Harness h;
        VPNManager &m = h.make();
        hooks(m).invalidateRepairToken();
        QVERIFY(!m.repairToken());
        // The status is handed to the manager directly, as no profile's session exists to report
        // it.
        m.handleRawStatus(VPNStatus::Connected);
        QVERIFY(!m.vpnViewModel()->tunnelManager());
        // True even without a tunnel manager, so the answer follows the reported status and not
        // the presence of a profile.
        QVERIFY(hooks(m).isTunnelConnected());
    }
};

QTEST_GUILESS_MAIN(TestSilentRepair)
#include "tst_silentrepair.moc"
