// The status tracker and the connection control built without the connection manager, on the
// fake VPN preferences and a manual clock: what one part hands the other through its hooks.
#include "runningtask.h"
#include "tunnel/connectioncontrol.h"
#include "tunnel/providermessage.h"
#include "tunnel/tunnelstatustracker.h"
#include "vpnmanagerharness.h"

#include <QtTest>

using namespace tunnel;
using namespace std::chrono_literals;
using platform::netext::VPNStatus;

class TestTunnelParts : public QObject {
    Q_OBJECT

    struct Parts {
        Harness &h;
        QList<TunnelOutcome> outcomes;
        bool healthy = true;
        bool realPing = false; // the real ping on the fake session in place of `healthy`
        VPNViewModel vpn;
        TunnelStatusTracker status;
        ConnectionControl control;

        static VPNEnvironment vpnEnvironment(Harness &h)
        {
            VPNEnvironment env;
            env.networkExtension = &h.ne;
            env.groupDefaults = &h.group;
            env.clock = &h.clock;
            env.scheduler = &h.clock;
            return env;
        }

        TunnelStatusTracker::Environment statusEnvironment()
        {
            TunnelStatusTracker::Environment env;
            env.vpn = &vpn;
            env.networkExtension = &h.ne;
            env.standardDefaults = &h.standard;
            env.groupDefaults = &h.group;
            env.clock = &h.clock;
            env.scheduler = &h.clock;
            env.statistics = &h.stats;
            env.analytics = &h.analytics;
            env.engine = [this]() -> health::SmartStatusEngineHooks * { return &h.engine; };
            if (!realPing) env.checkExtensionHealth = [this]() -> QCoro::Task<bool> { co_return healthy; };
            env.checkConfigurationExists = []() -> QCoro::Task<bool> { co_return true; };
            env.disconnect = [this]() -> QCoro::Task<> { co_await control.disconnect(); };
            env.report = [this](const TunnelOutcome &outcome) { outcomes << outcome; };
            return env;
        }

        ConnectionControl::Environment controlEnvironment()
        {
            ConnectionControl::Environment env;
            env.status = &status;
            env.vpn = &vpn;
            env.standardDefaults = &h.standard;
            env.groupDefaults = &h.group;
            env.clock = &h.clock;
            env.scheduler = &h.clock;
            env.analytics = &h.analytics;
            env.report = [this](const TunnelOutcome &outcome) { outcomes << outcome; };
            return env;
        }

        explicit Parts(Harness &harness, bool withRealPing = false)
            : h(harness), realPing(withRealPing), vpn(vpnEnvironment(harness)), status(statusEnvironment()),
              control(controlEnvironment())
        {
            status.observeViewModelStatus();
            vpn.loadManagers();
            status.observeSystemNotifications();
            settle();
        }
    };

private slots:
    // The user's connect goes through the control, the tracker publishes what the tunnel does,
    // and a failed health ping makes the tracker stop the tunnel through the control.
    void connectAndFailedPingCrossTheParts()
    {
        Harness h;
        h.addProfile();
        Parts p(h);
        QVERIFY(p.status.isConfigured());

        RunningVoidTask connecting(p.control.connect(false));
        settle();
        QVERIFY(connecting.done());
        QCOMPARE(p.status.connectionState(), ConnectionState::Connected);
        QCOMPARE(h.engine.calls, QStringList{QStringLiteral("connected:1")});
        QCOMPARE(p.status.lastServerIP(), std::optional<QString>(QStringLiteral("203.0.113.5")));

        // Each connected report has its own ping; every failed one says the extension crashed.
        p.healthy = false;
        h.advance(2100ms);
        QVERIFY(h.ne.onlySession()->stops >= 1);
        QCOMPARE(p.status.connectionState(), ConnectionState::Disconnected);
        QVERIFY(!p.outcomes.isEmpty());
        for (const TunnelOutcome &outcome : p.outcomes)
            QCOMPARE(outcome.kind, TunnelOutcome::Kind::ExtensionCrashed);
    }

    // The user stops the tunnel as its post-connect ping goes out: the ping finds the session no
    // longer connected before the tracker has heard of the stop. That is the user's stop, not a
    // crash: the tunnel is not stopped twice and nothing is reported.
    void userStopAsThePingGoesOutIsNoCrash()
    {
        Harness h;
        h.addProfile();
        Parts p(h, true);
        RunningVoidTask connecting(p.control.connect(false));
        settle();
        QCOMPARE(p.status.connectionState(), ConnectionState::Connected);
        auto session = h.ne.onlySession();

        h.clock.advance(TunnelStatusTracker::kHealthCheckDelay - 10ms);
        settle();
        RunningVoidTask stopping(p.control.disconnect());
        // The session says so at once; the tracker hears of it on a later turn of the loop.
        QCOMPARE(session->status(), VPNStatus::Disconnecting);
        QCOMPARE(p.status.connectionState(), ConnectionState::Connected);
        h.clock.advance(20ms);
        settle();
        QCOMPARE(p.status.connectionState(), ConnectionState::Disconnected);
        QCOMPARE(session->stops, 1);
        QCOMPARE(p.outcomes.size(), 0);
    }

    // The user turns the tunnel off and on again while its post-connect ping is out, and the
    // extension that was stopped never answers it: when the ping gives up, the new session is
    // connected and the tracker has heard so. The stop since the ping began makes that failure no
    // crash: the new tunnel stays up and nothing is reported (its own ping judges it).
    void pingOutlivedByAStopAndAStartIsNoCrash()
    {
        Harness h;
        h.addProfile();
        Parts p(h, true);
        auto session = h.ne.onlySession();
        // The extension that is stopped leaves the ping unanswered; the one started anew answers.
        const QByteArray ping = providerMessage(ProviderCommand::HealthPing);
        bool answers = false;
        session->responder = [&answers, ping](const QByteArray &message) {
            using Reply = std::optional<std::optional<QByteArray>>;
            return answers || message != ping ? Reply(std::in_place, std::nullopt) : Reply();
        };
        RunningVoidTask connecting(p.control.connect(false));
        settle();
        QCOMPARE(p.status.connectionState(), ConnectionState::Connected);
        h.advance(TunnelStatusTracker::kHealthCheckDelay + 100ms);
        // One ping for each connected report, every one of them unanswered.
        const qsizetype pingsOut = session->messages.count(ping);
        QVERIFY(pingsOut >= 1);
        QCOMPARE(session->unanswered.size(), pingsOut);

        RunningVoidTask stopping(p.control.disconnect());
        settle();
        QCOMPARE(p.status.connectionState(), ConnectionState::Disconnected);
        answers = true;
        RunningVoidTask again(p.control.connect(false));
        settle();
        QCOMPARE(p.status.connectionState(), ConnectionState::Connected);
        QCOMPARE(session->status(), VPNStatus::Connected);

        // Past the first ping's time-out and the second ping's answer.
        h.advance(kHealthPingTimeout);
        QVERIFY(session->messages.count(ping) > pingsOut);
        QCOMPARE(p.status.connectionState(), ConnectionState::Connected);
        QCOMPARE(session->stops, 1);
        QCOMPARE(p.outcomes.size(), 0);
    }

    // A repair whose token another repair takes over stops waiting and leaves the newer one's
    // flags in the tracker.
    void repairLosesItsTokenToANewerOne()
    {
        Harness h;
        h.addProfile();
        Parts p(h);
        auto session = h.ne.onlySession();
        session->setStatus(VPNStatus::Connected);
        session->autoDisconnect = false;
        settle();

        const auto first = health::RepairToken::make();
        RunningTask<bool> repair(p.control.silentTunnelRestart(first, 0, 5000));
        QVERIFY(p.status.selfHealInProgress());
        const auto newer = health::RepairToken::make();
        p.status.setRepairToken(newer);
        h.advance(200ms);
        QVERIFY(repair.done());
        QVERIFY(!repair.value());
        QCOMPARE(p.status.lastRepairFailStep(), std::optional<QString>(QStringLiteral("precondition")));
        QVERIFY(p.status.selfHealInProgress());
        QCOMPARE(p.status.repairToken(), std::optional<health::RepairToken>(newer));
    }
};

QTEST_GUILESS_MAIN(TestTunnelParts)
#include "tst_tunnelparts.moc"
