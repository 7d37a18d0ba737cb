// The connection manager against the fake VPN preferences: the status mapping and every effect of
// each transition, the health check, connect, disconnect, reconnect, self-heal and the requests of
// other processes.
#include "diagnostics/onboardingtrace.h"
#include "home/tunneloutcomepresenter.h"
#include "platform/netext/profilestore.h"
#include "testing/fakekeychain.h"
#include "vpnmanagerharness.h"

#include <QTemporaryDir>

using platform::netext::VPNError;
using platform::netext::VPNStatus;
using tunnel::VPNManager;
using namespace std::chrono_literals;

using Events = QList<AnalyticsManager::Parameters>;

// Drives one connection manager per test through a harness that supplies fake preferences,
// settings, a clock and an engine recorder, then compares what was recorded. Status reports reach
// the manager directly through handleRawStatus, through a fake session's setStatus, or as the
// result of connect and disconnect. Work is asynchronous, so the tests let it finish with settle,
// move the fake clock with advance, and then read the results. Recorded events and engine calls
// accumulate, which is why tests clear them before the step they want to judge.
class TestVPNManager : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init and cleanup around every data row as well as every test function. State
    // kept per process would otherwise leak between rows: oneUserStopObserverPerProcess counts one
    // registration for the process, and userStop has a row that needs no earlier stop by the app.
    void init() { VPNManager::resetProcessWideForTesting(); }
    void cleanup() { VPNManager::resetProcessWideForTesting(); }

    // --- Status mapping ---------------------------------------------------------------------

    void mapping_data()
    {
        // raw is fed in order. published holds the state read at each change signal, so a repeated
        // signal shows up as a repeated number. engine and events are compared whole, so an extra
        // effect fails a row just as a missing one does.
        QTest::addColumn<QList<int>>("raw");
        QTest::addColumn<QList<int>>("published");
        QTest::addColumn<QStringList>("engine");
        QTest::addColumn<Events>("events");
        QTest::addColumn<bool>("sessionOpen");

        // The test feeds its reports without advancing the clock, so durations are "0". No routing
        // mode is stored, and the backend word is then "smart".
        const AnalyticsManager::Parameters connecting{{"state", "connecting"}};
        const AnalyticsManager::Parameters connected{{"backend", "smart"}, {"ms", "0"}};
        // The second 3 is published again (1, 2, 2) but adds neither an engine call nor an
        // analytics event: publishing follows each report, effects follow the transition.
        QTest::newRow("connected twice: effects once")
            << QList<int>{2, 3, 3} << QList<int>{1, 2, 2} << QStringList{"connected:0"} << Events{connecting, connected}
            << true;
        // Status 4 publishes as 1, the same as connecting, and logs a second connecting event. The
        // 3 after it calls the engine again, yet the connected event stays single because the
        // connection never went down.
        QTest::newRow("reassert: new session start, no second connect report")
            << QList<int>{2, 3, 4, 3} << QList<int>{1, 2, 1, 2} << QStringList{"connected:0", "connected:0"}
            << Events{connecting, connected, connecting} << true;
        // The drop comes straight from the reasserting state with no 5 before it, so the
        // disconnect event carries the reason tunnel_down. The engine hears saw before reset, and
        // the statistics session is closed.
        QTest::newRow("reassert then down: tunnel_down")
            << QList<int>{2, 3, 4, 1} << QList<int>{1, 2, 1, 0}
            << QStringList{"connected:0", "saw:1", "reset:tunnel_down"}
            << Events{connecting, connected, connecting, {{"reason", "tunnel_down"}, {"ms", "0"}}} << false;
        // The 5 before the 1 changes the event's reason to user. The engine's own reset reason
        // stays tunnel_down, so the two reasons are independent of each other.
        QTest::newRow("disconnecting then down: user")
            << QList<int>{2, 3, 5, 1} << QList<int>{1, 2, 3, 0}
            << QStringList{"connected:0", "saw:1", "reset:tunnel_down"}
            << Events{connecting, connected, {{"reason", "user"}, {"ms", "0"}}} << false;
        // The engine is still told and reset, but an attempt that never reached connected has no
        // duration to report, so the connecting event stays the last one.
        QTest::newRow("never connected: no disconnect report")
            << QList<int>{2, 0} << QList<int>{1, 0} << QStringList{"saw:1", "reset:tunnel_down"} << Events{connecting}
            << false;
        // 7 is outside the known statuses. It publishes 0 like a disconnect, but the engine is not
        // reset, no event is sent and the statistics session stays open.
        QTest::newRow("unknown status: disconnected without effects")
            << QList<int>{2, 3, 7} << QList<int>{1, 2, 0} << QStringList{"connected:0"} << Events{connecting, connected}
            << true;
        // Both reports are published although the state stays 0, so listeners must cope with a
        // signal that brings no new value.
        QTest::newRow("disconnected while disconnected: published only")
            << QList<int>{1, 0} << QList<int>{0, 0} << QStringList{} << Events{} << false;
    }

    void mapping()
    {
        QFETCH(QList<int>, raw);
        QFETCH(QList<int>, published);
        QFETCH(QStringList, engine);
        QFETCH(Events, events);
        QFETCH(bool, sessionOpen);

        Harness h;
        h.healthAnswer = true;
        VPNManager &m = h.make();
        // Building the manager may already have recorded events; the rows list just those caused
        // by the fed statuses.
        h.events.clear();
        QList<int> seen;
        // The state is read inside the slot, so this also proves that the new value is in place
        // before the signal goes out.
        connect(&m, &VPNManager::connectionStateChanged, this, [&] { seen << m.connectionStateRaw(); });
        for (int s : raw)
            m.handleRawStatus(s);
        QCOMPARE(seen, published);
        QCOMPARE(h.engine.calls, engine);
        QCOMPARE(h.events, events);
        QCOMPARE(h.stats.hasSession(), sessionOpen);
        // The raw value is kept as it came, even where the published state was mapped to something
        // else: after 7 it is still 7.
        QCOMPARE(int(m.lastRawStatus()), raw.last());
    }

    void reassertKeepsTheStatisticsSession()
    {
        Harness h;
        h.healthAnswer = true;
        VPNManager &m = h.make();
        m.handleRawStatus(VPNStatus::Connecting);
        m.handleRawStatus(VPNStatus::Connected);
        QVERIFY(h.stats.hasSession());
        // The id is copied here because the later comparison must tell a session that continued
        // from a new one opened by the second connected report.
        const QUuid session = h.stats.currentSession()->id;
        m.handleRawStatus(VPNStatus::Reasserting);
        m.handleRawStatus(VPNStatus::Connected);
        QCOMPARE(h.stats.currentSession()->id, session);
        // The connected effects ran again, except the watch that belongs to the connection.
        settle();
        // Two connected reports give two pushes but a single watch. A watch started per report
        // would leave a second one running for the same connection.
        QCOMPARE(h.geoPushes, 2);
        QCOMPARE(h.watchesStarted, 1);
        m.handleRawStatus(VPNStatus::Disconnected);
        // One history entry covers the whole stretch from the first connected report to the
        // disconnect, with the reassert in the middle not splitting it.
        QCOMPARE(h.stats.loadConnectionHistory().size(), 1);
    }

    void connectedEffects()
    {
        Harness h;
        h.healthAnswer = true;
        VPNManager &m = h.make();
        // Stored mode 2 is the one reported as "full" in the connected event checked below;
        // routingBackendAndPermission covers the other values.
        h.group.setInt("routing.modeServicesActive", 2);

        // A user connect marks the first connected report as the user's.
        h.addProfile();
        // The argument says whether the connect is automatic. False here ends as "connected:1" at
        // the engine, and true further down as "connected:0".
        h.run(m.connect(false));
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QCOMPARE(h.engine.calls, QStringList{"connected:1"});
        QCOMPARE(h.standard.boolValue(OnboardingTrace::kConnectedOnceKey), std::optional<bool>(true));
        QVERIFY(h.stats.isTrafficRunning());
        QCOMPARE(h.watchesStarted, 1);
        QCOMPARE(h.events.last().value("backend"), QStringLiteral("full"));
        // The server address of the profile is read for the next report.
        QTRY_COMPARE(m.lastServerIP(), std::optional<QString>("203.0.113.5"));

        // Going down cancels the watch and consumes the user mark.
        h.run(m.disconnect());
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);
        // The count of cancelled watches matches the one started above, so no watch outlives its
        // connection.
        QCOMPARE(h.watchesCancelled, 1);
        QVERIFY(!h.stats.hasSession());

        // An automatic connect tells the engine it was not the user's.
        h.engine.calls.clear();
        // The first connect's user mark must be gone by now. If it had survived the disconnect,
        // this automatic connect would be recorded as "connected:1".
        h.run(m.connect(true));
        settle();
        QCOMPARE(h.engine.calls, QStringList{"connected:0"});
        // The address in this event is the one read after the previous connect, because that
        // reading finishes later than the connected report of its own connection.
        QCOMPARE(h.events.last().value("server"), QStringLiteral("203.0.113.5"));
    }

    void frozenDuringRepair()
    {
        Harness h;
        h.healthAnswer = true;
        VPNManager &m = h.make();
        int publications = 0;
        connect(&m, &VPNManager::connectionStateChanged, this, [&] { ++publications; });

        // The flag freezes the handling of reports, and the token marks who owns the repair. They
        // are separate: the token decides further down whether the freeze survives a status
        // applied on behalf of the repair.
        m.setSelfHealInProgress(true);
        m.setRepairToken(health::RepairToken::make());
        m.handleRawStatus(VPNStatus::Connecting);
        m.handleRawStatus(VPNStatus::Connected);
        // While frozen, a report is neither published nor acted on, but its raw value is still
        // remembered, so the true status is known when the repair wants to apply it.
        QCOMPARE(publications, 0);
        QCOMPARE(m.lastRawStatus(), VPNStatus::Connected);
        QVERIFY(h.engine.calls.isEmpty());

        // The real status re-applied with the freeze lifted; the repair still owns the tunnel.
        m.handleRawStatusDuringRepair(VPNStatus::Connected);
        // One publication, not two: the connecting report swallowed by the freeze is not replayed,
        // just the status handed in now is applied.
        QCOMPARE(publications, 1);
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QVERIFY(m.selfHealInProgress());

        // Without a token the freeze ends.
        m.invalidateRepairToken();
        // The token is invalid by now, so this call applies the status and also drops the flag.
        // With a valid token, as in the call before, the flag stayed set.
        m.handleRawStatusDuringRepair(VPNStatus::Disconnected);
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);
        QVERIFY(!m.selfHealInProgress());
        // The list holds one connected call, from the re-applied status. The two frozen reports
        // left no trace at the engine.
        QCOMPARE(h.engine.calls, (QStringList{"connected:0", "saw:1", "reset:tunnel_down"}));
    }

    void bothSourcesAndConfiguredFlag()
    {
        Harness h;
        h.healthAnswer = true;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        // The profile is found asynchronously after construction, so the flag needs the event loop
        // to run before it turns true.
        QTRY_VERIFY(m.isConfigured());

        // The session's report arrives twice (notification and view model): effects once, two checks.
        h.ne.session(id)->setStatus(VPNStatus::Connected);
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QCOMPARE(h.engine.calls, QStringList{"connected:0"});
        h.advance(2s);
        // The effects are guarded against the duplicate report but the health check is not: each
        // of the two reports schedules its own, and both have run once 2 s have passed.
        QCOMPARE(h.healthChecks, 2);

        // Invalid from the view model clears the flag directly; from the notification it does not.
        int configuredPublications = 0;
        connect(&m, &VPNManager::isConfiguredChanged, this, [&] { ++configuredPublications; });
        m.handleRawStatus(VPNStatus::Invalid);
        // handleRawStatus stands for the notification path here. It maps Invalid to disconnected
        // without touching the configured flag, unlike the session report below, which also
        // travels through the view model.
        QVERIFY(m.isConfigured());
        h.ne.session(id)->setStatus(VPNStatus::Invalid);
        settle();
        // At least one, since the test does not fix how often the flag is published while the
        // Invalid report and any following reload are worked through.
        QVERIFY(configuredPublications >= 1);
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);

        configuredPublications = 0;
        m.setConfigured(true);
        m.setConfigured(true);
        // Setting the same value again is not announced. That the first call did announce also
        // shows the flag was false after the session's Invalid report.
        QCOMPARE(configuredPublications, 1);
    }

    void initialStateStartsStatistics()
    {
        Harness h;
        const QString id = h.addProfile();
        // The session is already connected before the manager exists, as when the tunnel was
        // started without the app or outlived it.
        h.ne.session(id)->setStatus(VPNStatus::Connected);
        h.manager = std::make_unique<VPNManager>(h.environment());
        settle();
        // Found up: the mapping publishes connected, but no connecting report opened a session.
        QCOMPARE(h.manager->connectionState(), ConnectionState::Connected);
        // A session is normally opened by the connecting report, which this manager never saw.
        // Half a second later the statistics are started by another route, so a tunnel found up is
        // still measured.
        QVERIFY(!h.stats.hasSession());
        h.advance(500ms);
        QVERIFY(h.stats.hasSession());
        QVERIFY(h.stats.isTrafficRunning());
    }

    // --- Post-connect health check ----------------------------------------------------------

    void healthCheck_data()
    {
        // answers says whether the tunnel replies to the ping, mode is the server flag for what a
        // failure leads to, and stillConnected is false where the user disconnects before the
        // check is due.
        QTest::addColumn<bool>("answers");
        QTest::addColumn<qint64>("mode");
        QTest::addColumn<bool>("stillConnected");
        QTest::addColumn<bool>("eventExpected");
        QTest::addColumn<bool>("crashExpected");
        QTest::newRow("answer") << true << qint64(0) << true << false << false;
        // In mode 0 the app acts itself: the failure event, the disconnect, the engine's reset
        // with extension_crashed and the crash notice.
        QTest::newRow("silent: disconnect and crash notice") << false << qint64(0) << true << true << true;
        // Mode 1 still reports the failure event but leaves the decision to the engine, so there
        // is neither a crash notice nor a reset.
        QTest::newRow("silent, engine decides") << false << qint64(1) << true << true << false;
        // The tunnel would not answer here either, but since it is no longer connected it is not
        // asked, and no failure is counted.
        QTest::newRow("silent after the user left") << false << qint64(0) << false << false << false;
    }

    void healthCheck()
    {
        QFETCH(bool, answers);
        QFETCH(qint64, mode);
        QFETCH(bool, stillConnected);
        QFETCH(bool, eventExpected);
        QFETCH(bool, crashExpected);

        Harness h;
        h.flags["iosFixes.healthCheckMode"] = mode;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        auto session = h.ne.session(id);
        // The two optionals mean different things. An empty outer one is no reply at all, while an
        // empty inner one is a reply without a body. Only the one byte message 0xff goes
        // unanswered, so the messages sent while connecting still get their reply and the connect
        // succeeds in the silent rows too.
        session->responder = [answers](const QByteArray &message) -> std::optional<std::optional<QByteArray>> {
            if (message == QByteArray(1, char(0xff)) && !answers) return std::nullopt;
            return std::optional<QByteArray>();
        };
        h.run(m.connect(false));
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        // Connecting has recorded events and engine calls of its own. They are dropped so that the
        // checks below see what the health check adds.
        h.events.clear();
        h.engine.calls.clear();
        if (!stillConnected) {
            h.run(m.disconnect());
            settle();
            // The disconnect recorded its own event and engine reset, which must not be mistaken
            // for results of the check.
            h.events.clear();
            h.engine.calls.clear();
        }
        h.advance(2s);
        // Every connected report has its own check; only a connected tunnel is pinged.
        QCOMPARE(session->messages.count(QByteArray(1, char(0xff))) > 0, stillConnected);
        // The extra 5 s let an unanswered ping run into its timeout and the failure be handled; an
        // answered one has nothing left to do.
        h.advance(5s, 500ms);
        // The health check's failure event has no parameters, so an empty set is what identifies
        // it among the recorded ones.
        QCOMPARE(h.events.contains(AnalyticsManager::Parameters{}), eventExpected);
        // Each connected report's check acts on its own failure.
        QCOMPARE(h.crashes > 0, crashExpected);
        QCOMPARE(h.engine.calls.contains("reset:extension_crashed"), crashExpected);
        if (crashExpected) QCOMPARE(m.connectionState(), ConnectionState::Disconnected);
    }

    // --- Connect and disconnect -------------------------------------------------------------

    void connectRecordsIntentOnlyWhenSelfHealIsOn_data()
    {
        // An empty optional means the key was never written, which is different from a stored
        // false. With self-heal off, neither connect nor disconnect may create the key.
        QTest::addColumn<qint64>("maxPerDay");
        QTest::addColumn<std::optional<bool>>("afterConnect");
        QTest::addColumn<std::optional<bool>>("afterDisconnect");
        QTest::newRow("self-heal off") << qint64(0) << std::optional<bool>() << std::optional<bool>();
        // With self-heal on, the intent follows the user: true after the connect, false after the
        // disconnect. That false is what keeps selfHealIfNeeded from undoing a wanted stop.
        QTest::newRow("self-heal on") << qint64(3) << std::optional<bool>(true) << std::optional<bool>(false);
    }

    void connectRecordsIntentOnlyWhenSelfHealIsOn()
    {
        QFETCH(qint64, maxPerDay);
        QFETCH(std::optional<bool>, afterConnect);
        QFETCH(std::optional<bool>, afterDisconnect);
        Harness h;
        h.healthAnswer = true;
        h.flags["iosFixes.selfHealMaxPerDay"] = maxPerDay;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        QCOMPARE(h.standard.boolValue(VPNManager::kUserIntentOnKey), afterConnect);
        // One start shows that recording the intent did not itself trigger a second start through
        // self-heal.
        QCOMPARE(h.ne.session(id)->starts.size(), 1);
        QCOMPARE(h.ne.session(id)->starts.first().value("vpnInAPP"), QVariant("Yes"));
        // The start cleared the user's outside stop, and was preceded by the preparation message.
        QCOMPARE(h.group.boolValue(VPNManager::kUserInitiatedStopKey), std::optional<bool>(false));
        QVERIFY(h.ne.session(id)->messages.contains(QByteArray(1, char(4))));

        h.run(m.disconnect());
        settle();
        QCOMPARE(h.standard.boolValue(VPNManager::kUserIntentOnKey), afterDisconnect);
        QCOMPARE(h.ne.session(id)->stops, 1);
        // The time of the app's own stop is kept for the process. userStop shows its use: a stop
        // notification shortly after it is not taken for the user's.
        QVERIFY(tunnel::VPN::lastAppStopAt().has_value());
    }

    void tuningFlagsComeFromTheCachedServerFlags_data()
    {
        QTest::addColumn<bool>("masterSwitch");
        QTest::addColumn<std::optional<bool>>("intent");
        QTest::newRow("flags on") << true << std::optional<bool>(true);
        QTest::newRow("master switch off") << false << std::optional<bool>();
    }

    void tuningFlagsComeFromTheCachedServerFlags()
    {
        QFETCH(bool, masterSwitch);
        QFETCH(std::optional<bool>, intent);
        Harness h;
        h.healthAnswer = true;
        // Here the flags are put in the group settings rather than in the harness map, in the form
        // in which the manager caches them from the server.
        h.group.setBool("iosFixes.everReceived", true);
        h.group.setBool("iosFixes.iosFixedEnable", masterSwitch);
        h.group.setInt("iosFixes.selfHealMaxPerDay", 3);
        h.addProfile();
        auto env = h.environment();
        // With the harness's flag function removed, the manager has to fall back to its own reader
        // of the cached settings.
        env.tuningFlag = {};
        h.manager = std::make_unique<VPNManager>(env);
        settle();
        h.run(h.manager->connect(false));
        // The daily limit of 3 is stored in both rows, so the master switch alone makes the
        // difference: when it is off, the limit counts as unset and no intent is written.
        QCOMPARE(h.standard.boolValue(VPNManager::kUserIntentOnKey), intent);
    }

    void connectWhileNotDisconnectedDoesNothing()
    {
        Harness h;
        h.flags["iosFixes.selfHealMaxPerDay"] = 3;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        // The state is moved to connecting without a start by the session, so any start found
        // later could come only from the connect call under test.
        m.handleRawStatus(VPNStatus::Connecting);
        h.run(m.connect(false));
        settle();
        // Self-heal is on, so a connect that went ahead would have written this key. Its absence
        // shows that the call returned before recording anything.
        QVERIFY(!h.standard.contains(VPNManager::kUserIntentOnKey));
        QVERIFY(h.ne.session(id)->starts.isEmpty());
    }

    void refusedExtensionCheckEndsSilently()
    {
        Harness h;
        const QString id = h.addProfile();
        auto env = h.environment();
        // The replaced check answers no. The connect then has to stop before the session is
        // started, and without a failure message, since a refusal is not treated as a connection
        // error.
        env.ensureSystemExtensionActive = []() -> QCoro::Task<bool> { co_return false; };
        h.manager = std::make_unique<VPNManager>(env);
        settle();
        h.run(h.manager->connect(false));
        settle();
        QVERIFY(h.ne.session(id)->starts.isEmpty());
        QVERIFY(h.failures.isEmpty());
    }

    void failedStart_data()
    {
        QTest::addColumn<bool>("firstSession");
        QTest::addColumn<QString>("reason");
        // The reason is built as domain, colon and code, with 3 being the code of
        // ConnectionFailed. The text "no route" given to the error does not appear in it.
        QTest::newRow("plain") << false << "NEVPNErrorDomain:3";
        QTest::newRow("after onboarding") << true << "NEVPNErrorDomain:3";
    }

    void failedStart()
    {
        QFETCH(bool, firstSession);
        QFETCH(QString, reason);
        // The onboarding mark is kept for the process. It is reset at the start as well as at the
        // end, because a failed check returns early and would skip the last line.
        OnboardingTrace::resetForTesting();
        if (firstSession) OnboardingTrace::markCompletedThisLaunch();
        Harness h;
        const QString id = h.addProfile();
        h.ne.session(id)->startError = VPNError::vpn(VPNError::ConnectionFailed, "no route");
        VPNManager &m = h.make();
        // Building the manager loads profiles too, so the count is taken afterwards and the check
        // below looks at the difference.
        const int loadsBefore = h.ne.loads;
        h.events.clear();
        h.run(m.connect(false));
        settle();
        QCOMPARE(h.failures.size(), 1);
        QCOMPARE(h.failures.first().value("object").toString(),
                 QStringLiteral("Не удалось подключиться к серверу. Проверьте интернет-соединение."));
        AnalyticsManager::Parameters expected{{"reason", reason}};
        if (firstSession) expected.insert("first_session", "true");
        // The whole parameter set must match, so the plain row also proves that first_session is
        // left out, not sent as false.
        QVERIFY(h.events.contains(expected));
        // One configuration re-check on top of the start's own load and the address refresh.
        QCOMPARE(h.ne.loads - loadsBefore, 3);
        OnboardingTrace::resetForTesting();
    }

    void serverAddressFallsBackToTheKeyIP()
    {
        Harness h;
        h.healthAnswer = true;
        h.keyIP = QStringLiteral("198.51.100.7");
        h.addProfile();
        // Loading fails while the manager is built, so it starts without a profile to take an
        // address from. The error is lifted again before the connect, which therefore finds the
        // profile and can start.
        h.ne.loadError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, "locked");
        VPNManager &m = h.make();
        h.ne.loadError.reset();
        h.run(m.connect(false));
        QCOMPARE(m.lastServerIP(), std::optional<QString>("198.51.100.7"));
    }

    void errorMessages_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("nevpn 1") << "NEVPNErrorDomain" << 1
                                 << "Неверная конфигурация VPN. Получите новый ключ через \"Сменить сервер\".";
        QTest::newRow("nevpn 6") << "NEVPNErrorDomain" << 6 << "Конфигурация не найдена. Получите VPN ключ заново.";
        // A code without a text of its own still appears in the message, so 42 can be quoted by
        // the user.
        QTest::newRow("nevpn other") << "NEVPNErrorDomain" << 42
                                     << "Ошибка VPN (код 42). Попробуйте позже или смените сервер.";
        QTest::newRow("url -1009") << "NSURLErrorDomain" << -1009
                                   << "Нет подключения к интернету. Проверьте WiFi или мобильные данные.";
        // Codes of this domain are negative. The text has to say -1200, since dropping the sign
        // would name a different code.
        QTest::newRow("url other keeps the sign")
            << "NSURLErrorDomain" << -1200 << "Ошибка сети (код -1200). Проверьте подключение к интернету.";
        // For a domain without its own texts the message is the general sentence followed by the
        // error's description, here the one errorMessages puts into each error.
        QTest::newRow("other domain") << "" << 2 << "Не удалось подключиться к VPN. Туннели не найдены";
        // Same code 1 as in the first row, but the lower case domain is not recognised, so the
        // general sentence is used in place of the text about the configuration.
        QTest::newRow("domain compared exactly")
            << "nevpnerrordomain" << 1 << "Не удалось подключиться к VPN. Туннели не найдены";
    }

    // A key that no key storage can keep fails the installation with a message that names it.
    void keyStorageUnavailableIsNamed()
    {
        platform::FakeKeychain keychain;
        keychain.setMode(platform::FakeKeychain::Mode::NoService);
        QTemporaryDir dir;
        platform::netext::StoredProfile profile;
        platform::netext::TunnelProviderProtocol protocol;
        // The configuration carries a private key, and that is what makes the save depend on the
        // keychain: when the key cannot be kept, the save has to fail and not write the profile
        // without it.
        protocol.providerConfiguration.insert(QStringLiteral("wgQuickConfig"),
                                              QStringLiteral("[Interface]\nPrivateKey = c2VjcmV0\n"));
        profile.protocolConfiguration = protocol;
        std::optional<VPNError> error;
        QVERIFY(!platform::netext::ProfileStore(dir.filePath("profiles.json"), &keychain).save(profile, &error));
        QVERIFY(error);
        const QString text = home::TunnelOutcomePresenter::connectionErrorMessage(*error);
        QVERIFY2(text.startsWith(QStringLiteral("Хранилище ключей недоступно")), qPrintable(text));
        // A locked keychain is not the same failure.
        keychain.setMode(platform::FakeKeychain::Mode::Locked);
        // Emptied so that the last check judges the error of the second save and not one left from
        // the first.
        error.reset();
        QVERIFY(!platform::netext::ProfileStore(dir.filePath("profiles.json"), &keychain).save(profile, &error));
        // A locked keychain fails the save as well, but it exists and may open later, so it must
        // not lead to the message that storage is unavailable.
        QVERIFY(error && !platform::netext::ProfileStore::isKeyStorageUnavailable(*error));
    }

    // A tunnel that goes down, while it connects or once it is up, with no stop asked for since
    // that start, died: the switch goes back to off with the notice of a crash, once. A stop by the
    // app or by the user outside it (the session may skip its disconnecting report) and a change of
    // server stay quiet. Steps: the app connects or disconnects, the session reports connecting,
    // connected, disconnecting or down, the user stops the tunnel in the system settings, a server
    // change starts.
    void unaskedTunnelEndIsSaid_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("notices");
        // Turns a row's words into a step list by splitting at single blanks; a double blank would
        // produce an empty step, which the test rejects as unknown.
        const auto steps = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("dies while connecting") << steps("connect connecting down") << 1;
        QTest::newRow("dies once up") << steps("connect connecting connected down") << 1;
        // A disconnecting report alone does not excuse the end. What counts is whether somebody
        // asked for the stop, and here nobody did.
        QTest::newRow("dies once up, saying it disconnects")
            << steps("connect connecting connected disconnecting down") << 1;
        // The tunnel comes back by itself with no new start from the app. The earlier start still
        // counts as the last one, and the drop after it gives one notice, not two.
        QTest::newRow("dies after reconnecting by itself")
            << steps("connect connecting connected connecting connected down") << 1;
        QTest::newRow("stopped by the app while connecting") << steps("connect connecting disconnect down") << 0;
        QTest::newRow("stopped by the app once up") << steps("connect connecting connected disconnect down") << 0;
        // The stop belongs to the first start. The second connect makes it outdated, so the drop
        // that follows is unasked although a stop happened just before.
        QTest::newRow("off and on again a moment before, then dies")
            << steps("connect connecting connected disconnect down connect connecting down") << 1;
        QTest::newRow("stopped by the app, then dies on the next start")
            << steps("connect connecting disconnect down connect connecting down") << 1;
        // The notice is limited to one per start, not one per launch: each of the two starts ends
        // unasked, which makes 2.
        QTest::newRow("dies on two starts") << steps("connect connecting down connect connecting connected down") << 2;
        QTest::newRow("stopped in the system settings") << steps("connect connecting userstop down") << 0;
        QTest::newRow("stopped in the system settings once up")
            << steps("connect connecting connected userstop down") << 0;
        QTest::newRow("during a change of server") << steps("connect connecting serverchange down") << 0;
        QTest::newRow("once up, during a change of server")
            << steps("connect connecting connected serverchange down") << 0;
        // No connect step here, so the manager learns of the tunnel from its connected report. Its
        // drop is still announced, since no stop was asked for.
        QTest::newRow("started without the app, then dies") << steps("connected down") << 1;
        QTest::newRow("started without the app, stopped by the app") << steps("connected disconnect down") << 0;
    }

    void unaskedTunnelEndIsSaid()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, notices);
        Harness h;
        h.healthAnswer = true;
        const QString id = h.addProfile();
        auto session = h.ne.session(id);
        // By default the fake session moves to connected or disconnected by itself after a start
        // or stop. Switched off, its status changes only where a step says so, which lets a row
        // place a stop between two reports.
        session->autoConnect = false;
        session->autoDisconnect = false;
        VPNManager &m = h.make();
        QTRY_VERIFY(m.isConfigured());

        for (const QString &step : steps) {
            if (step == QLatin1String("connect"))
                h.run(m.connect(false));
            else if (step == QLatin1String("disconnect"))
                h.run(m.disconnect());
            else if (step == QLatin1String("connecting"))
                session->setStatus(VPNStatus::Connecting);
            else if (step == QLatin1String("connected"))
                session->setStatus(VPNStatus::Connected);
            else if (step == QLatin1String("disconnecting"))
                session->setStatus(VPNStatus::Disconnecting);
            else if (step == QLatin1String("down"))
                session->setStatus(VPNStatus::Disconnected);
            else if (step == QLatin1String("userstop"))
                h.darwin.post(QString::fromLatin1(VPNManager::kUserStopName));
            else if (step == QLatin1String("serverchange"))
                m.setServerChangeInProgress(true);
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            // Each step is worked off before the next, so a stop request is known to the manager
            // by the time the down report arrives.
            settle();
        }
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);
        QCOMPARE(h.crashes, notices);
        // A lost tunnel is announced as a crash and not additionally as a failed connect, even in
        // the rows where it dies while still connecting.
        QVERIFY(h.failures.isEmpty());
    }

    void errorMessages()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(home::TunnelOutcomePresenter::connectionErrorMessage(
                     VPNError{domain, code, QStringLiteral("Туннели не найдены")}),
                 text);
    }

    // --- Reconnect --------------------------------------------------------------------------

    void reconnect()
    {
        Harness h;
        h.healthAnswer = true;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        h.events.clear();
        // The reconnect waits for the tunnel to go down before it starts it again, so it goes
        // through runTimed. The call further down finds nothing to reconnect and needs no such
        // wait.
        h.runTimed(m.reconnectIfActive());
        settle();
        QCOMPARE(h.events.first(), (AnalyticsManager::Parameters{{"triggered", "true"}}));
        QCOMPARE(h.ne.session(id)->stops, 1);
        // One start from the connect and one from the reconnect, with the single stop between
        // them.
        QCOMPARE(h.ne.session(id)->starts.size(), 2);
        QCOMPARE(m.connectionState(), ConnectionState::Connected);

        h.run(m.disconnect());
        settle();
        h.events.clear();
        h.run(m.reconnectIfActive());
        // A call without an active tunnel is still reported, with triggered set to false, but
        // leads to no further start.
        QCOMPARE(h.events, (Events{{{"triggered", "false"}}}));
        QCOMPARE(h.ne.session(id)->starts.size(), 2);
    }

    void reconnectThatCannotSeeDisconnectedReportsIt()
    {
        Harness h;
        h.healthAnswer = true;
        // Half a second is the time allowed for the tunnel to go down, and the advances below lie
        // on both sides of it: 400 ms is too early, 400 + 200 = 600 ms is past it.
        h.flags["iosFixes.reconnectWaitMs"] = 500;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        auto session = h.ne.session(id);
        session->autoDisconnect = false; // the tunnel needs longer than the wait to go down

        bool finished = false;
        // The lambda is kept in a named variable because its coroutine reads the captured
        // references through the lambda object after the first suspension. Called as a temporary,
        // it would leave the coroutine with a destroyed object.
        auto reconnecting = [&]() -> QCoro::Task<> {
            co_await m.reconnect();
            finished = true;
        };
        auto task = reconnecting();
        settle();
        h.advance(400ms);
        QVERIFY(!finished);
        h.advance(200ms);
        QVERIFY(finished);
        // This one start is from the connect at the top. Starting again while the old tunnel is
        // still up is what the wait prevents, so giving up has to mean no start.
        QCOMPARE(session->starts.size(), 1);
        QCOMPARE(h.failures.size(), 1);
        QVERIFY(h.failures.first().value("object").toString().startsWith("Не удалось подключиться к VPN. "));

        // It goes down 800 ms after the request: still no start of its own.
        session->setStatus(VPNStatus::Disconnected);
        h.advance(1s);
        // Once the reconnect has given up, it must not be waiting in the background: a late
        // disconnected report would otherwise switch the tunnel on after the user was told it
        // failed.
        QCOMPARE(session->starts.size(), 1);
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);
    }

    // A reconnect nobody asked for on screen (a new network profile from the service) that cannot
    // take the tunnel down: no message, a log line, and the configuration is checked again.
    void serviceReconnectThatCannotSeeDisconnectedStaysQuiet()
    {
        Harness h;
        h.healthAnswer = true;
        h.flags["iosFixes.reconnectWaitMs"] = 500;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        auto session = h.ne.session(id);
        session->autoDisconnect = false;
        const int loadsBefore = h.ne.loads;

        bool finished = false;
        auto reconnecting = [&]() -> QCoro::Task<> {
            // Same situation as in the test before, but entered through reconnectIfActive. The
            // entry point decides whether giving up is shown or just logged.
            co_await m.reconnectIfActive();
            finished = true;
        };
        auto task = reconnecting();
        settle();
        h.advance(600ms);
        QVERIFY(finished);
        QCOMPARE(session->starts.size(), 1);
        QVERIFY(h.failures.isEmpty());
        QCOMPARE(h.logLines.last(), QStringLiteral("vpn_on reconnect skipped: the tunnel did not go down in time"));
        // More loads than before, with no exact number, is enough to show that the configuration
        // was looked at again after giving up.
        QVERIFY(h.ne.loads > loadsBefore);
    }

    // --- Self-heal --------------------------------------------------------------------------

    void selfHealPreconditions_data()
    {
        // Each row breaks one condition and leaves the others as they are, so a refused heal can
        // be traced to that condition. The empty word breaks none.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("heals");
        QTest::newRow("all hold") << "" << true;
        QTest::newRow("self-heal off") << "max0" << false;
        QTest::newRow("no user intent") << "intent" << false;
        QTest::newRow("not configured") << "configured" << false;
        QTest::newRow("user stopped outside") << "userStop" << false;
        QTest::newRow("server change") << "serverChange" << false;
        QTest::newRow("repair running") << "repair" << false;
        QTest::newRow("59 s after the last") << "recent" << false;
    }

    void selfHealPreconditions()
    {
        QFETCH(QString, change);
        QFETCH(bool, heals);
        Harness h;
        h.healthAnswer = true;
        h.flags["iosFixes.selfHealMaxPerDay"] = change == "max0" ? 0 : 3;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        // The flag turns true asynchronously. Without the wait every row could be refused for a
        // missing configuration, and the row that clears the flag on purpose would prove nothing.
        QTRY_VERIFY(m.isConfigured());
        h.standard.setBool(VPNManager::kUserIntentOnKey, change != "intent");
        if (change == "configured") m.setConfigured(false);
        if (change == "userStop") h.group.setBool(VPNManager::kUserInitiatedStopKey, true);
        if (change == "serverChange") m.setServerChangeInProgress(true);
        if (change == "repair") m.setSelfHealInProgress(true);
        // 59 s lies just inside the minimum distance between two heals; selfHealSpacing shows that
        // exactly 60 s is enough.
        if (change == "recent") h.standard.setDouble(VPNManager::kSelfHealLastTsKey, h.clock.nowSecsF() - 59.0);
        h.run(m.selfHealIfNeeded());
        settle();
        QCOMPARE(h.ne.session(id)->starts.size(), heals ? 1 : 0);
        // The log line is written for a heal that goes ahead and not for a refused attempt, so its
        // presence follows the start count.
        QCOMPARE(h.logLines.contains("vpn_on self_heal state"), heals);
        // A heal connects as an automatic start, hence 0 and not 1, although the user's stored
        // intent is what permits it.
        if (heals) QCOMPARE(h.engine.calls.first(), QStringLiteral("connected:0"));
    }

    void selfHealLimits_data()
    {
        QTest::addColumn<qint64>("maxPerDay");
        QTest::addColumn<int>("healsToday");
        // The server allows 20 a day, but the manager stops at its own ceiling of 9. In the next
        // row the server's 2 lies below the ceiling and applies as it is.
        QTest::newRow("capped at 9") << qint64(20) << 9;
        QTest::newRow("server limit 2") << qint64(2) << 2;
    }

    void selfHealLimits()
    {
        QFETCH(qint64, maxPerDay);
        QFETCH(int, healsToday);
        Harness h;
        h.healthAnswer = true;
        h.flags["iosFixes.selfHealMaxPerDay"] = maxPerDay;
        // Local time 00:30. The loop adds 12 times 60 s and ends at 00:42, so every attempt falls
        // on the same local day.
        h.clock.setWallTime(QDateTime(QDate(2026, 3, 10), QTime(0, 30)));
        const QString id = h.addProfile();
        auto session = h.ne.session(id);
        VPNManager &m = h.make();
        QTRY_VERIFY(m.isConfigured());
        h.standard.setBool(VPNManager::kUserIntentOnKey, true);

        auto healOnce = [&] {
            h.run(m.selfHealIfNeeded());
            settle();
            // After a successful heal the tunnel is taken down again so that the next round has
            // something to heal. Once the limit is reached the session is still down from the
            // round before, and nothing needs to be done.
            if (session->status() == VPNStatus::Connected) {
                session->setStatus(VPNStatus::Disconnected); // goes down again without the user
                settle();
            }
        };
        // Twelve attempts exceed both limits, 9 and 2, so the refusals are exercised too. The 60 s
        // between them are just enough for the spacing rule, which leaves the daily limit as the
        // reason for a refusal.
        for (int i = 0; i < 12; ++i) {
            healOnce();
            h.clock.setWallTime(h.clock.now().addSecs(60));
        }
        QCOMPARE(session->starts.size(), healsToday);
        // The counter equals the heals that were started, so refused attempts do not raise it.
        QCOMPARE(h.standard.intValue(VPNManager::kSelfHealCountKey), std::optional<qint64>(healsToday));

        // The next local day starts counting at 1 again.
        h.clock.setWallTime(QDateTime(QDate(2026, 3, 11), QTime(0, 5)));
        healOnce();
        QCOMPARE(session->starts.size(), healsToday + 1);
        // The stored day no longer matches, so counting restarts and this heal is number 1,
        // whatever the previous day reached. The new day is stored as a local date.
        QCOMPARE(h.standard.intValue(VPNManager::kSelfHealCountKey), std::optional<qint64>(1));
        QCOMPARE(h.standard.stringValue(VPNManager::kSelfHealDayKey), std::optional<QString>("2026-03-11"));
    }

    void selfHealSpacing()
    {
        Harness h;
        h.healthAnswer = true;
        h.flags["iosFixes.selfHealMaxPerDay"] = 5;
        h.clock.setWallTime(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        const QString id = h.addProfile();
        auto session = h.ne.session(id);
        VPNManager &m = h.make();
        QTRY_VERIFY(m.isConfigured());
        h.standard.setBool(VPNManager::kUserIntentOnKey, true);
        h.run(m.selfHealIfNeeded());
        settle();
        // The tunnel drops right after the heal, so from here the elapsed time is what can refuse
        // the next one.
        session->setStatus(VPNStatus::Disconnected);
        settle();
        QCOMPARE(session->starts.size(), 1);
        h.clock.setWallTime(h.clock.now().addSecs(59));
        h.run(m.selfHealIfNeeded());
        settle();
        QCOMPARE(session->starts.size(), 1);
        // 59 + 1 = 60 s since the first heal, so the limit itself is allowed. It also shows that
        // the refused attempt did not restart the interval, or this one would be 1 s old.
        h.clock.setWallTime(h.clock.now().addSecs(1));
        h.run(m.selfHealIfNeeded());
        settle();
        QCOMPARE(session->starts.size(), 2);
    }

    // --- Requests of other processes --------------------------------------------------------

    void disconnectRequest_data()
    {
        QTest::addColumn<std::optional<double>>("age");
        QTest::addColumn<bool>("disconnects");
        // A request counts while it is younger than 10 s: 9.9 still disconnects, exactly 10.0 no
        // longer does.
        QTest::newRow("9.9 s old") << std::optional<double>(9.9) << true;
        QTest::newRow("10.0 s old") << std::optional<double>(10.0) << false;
        // A time 30 s ahead gives an age of -30, which is below 10, so a clock that differs
        // between processes does not lose the request.
        QTest::newRow("from the future") << std::optional<double>(-30.0) << true;
        // A flag without a time has no age to check and is not acted on.
        QTest::newRow("no time") << std::optional<double>() << false;
    }

    void disconnectRequest()
    {
        QFETCH(std::optional<double>, age);
        QFETCH(bool, disconnects);
        Harness h;
        h.healthAnswer = true;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Connected);

        h.group.setBool(VPNManager::kShouldDisconnectKey, true);
        if (age) h.group.setDouble(VPNManager::kDisconnectRequestTimeKey, h.clock.nowSecsF() - *age);
        settle(); // looked at once the flag changes: no time passes, nothing polls
        // The flag is cleared in every row, also where the request is too old or has no time. Left
        // set, it would be found again later.
        QCOMPARE(h.group.boolValue(VPNManager::kShouldDisconnectKey), std::optional<bool>(false));
        QCOMPARE(h.ne.session(id)->stops, disconnects ? 1 : 0);
    }

    void widgetDisconnectNotification()
    {
        Harness h;
        h.healthAnswer = true;
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        h.darwin.post(VPNManager::kWidgetDisconnectName);
        settle();
        QCOMPARE(h.ne.session(id)->stops, 1);
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);

        // A released manager hears nothing more.
        h.manager.reset();
        // The manager behind m has been destroyed, so m must not be used from here on. The center
        // is asked instead, and no registration may be left that would call into the released
        // object.
        QCOMPARE(h.darwin.registrations.value(VPNManager::kWidgetDisconnectName), 0);
    }

    void userStop_data()
    {
        QTest::addColumn<std::optional<int>>("secondsSinceOwnStop");
        QTest::addColumn<bool>("marked");
        // The stop notification can also be the echo of a stop by the app itself. 4 s after such a
        // stop it is ignored, 6 s after it the user is taken to have stopped the tunnel.
        QTest::newRow("4 s after our stop") << std::optional<int>(4) << false;
        QTest::newRow("6 s after our stop") << std::optional<int>(6) << true;
        QTest::newRow("no stop of ours") << std::optional<int>() << true;
    }

    void userStop()
    {
        QFETCH(std::optional<int>, secondsSinceOwnStop);
        QFETCH(bool, marked);
        Harness h;
        h.make();
        // Sets the time for the whole process, measured on the harness clock; cleanup clears
        // process state again after the row.
        if (secondsSinceOwnStop) tunnel::VPN::setLastAppStopAt(h.clock.now().addSecs(-*secondsSinceOwnStop));
        h.darwin.post(VPNManager::kUserStopName);
        settle();
        // A key that was never written counts the same as false, since an ignored notification
        // need not write anything.
        QCOMPARE(h.group.boolValue(VPNManager::kUserInitiatedStopKey).value_or(false), marked);
    }

    void oneUserStopObserverPerProcess()
    {
        Harness h;
        h.make();
        VPNManager second(h.environment());
        // The user stop is registered once however many managers exist, while the widget's request
        // is registered by each of the two. Per process handling keeps one stop from being marked
        // twice.
        QCOMPARE(h.darwin.registrations.value(VPNManager::kUserStopName), 1);
        QCOMPARE(h.darwin.registrations.value(VPNManager::kWidgetDisconnectName), 2);
    }

    void observersHearOnlyTheirOwnName()
    {
        CountingDarwinCenter center;
        int a = 0, b = 0;
        auto first = std::make_unique<tunnel::DarwinNotificationObserver>(
            "a", [&] { ++a; }, &center);
        tunnel::DarwinNotificationObserver second(
            "b", [&] { ++b; }, &center);
        center.post("a");
        // The callbacks are checked after the event loop has run, so the test does not depend on
        // whether post calls them at once.
        settle();
        QCOMPARE(a, 1);
        QCOMPARE(b, 0);
        // Destroying the observer must end its registration: the next "a" leaves the count at 1,
        // while the other observer still receives "b".
        first.reset();
        center.post("a");
        center.post("b");
        settle();
        QCOMPARE(a, 1);
        QCOMPARE(b, 1);
    }

    // --- Profile facts ----------------------------------------------------------------------

    void tunnelAddress_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<std::optional<QString>>("address");
        QTest::newRow("IPv6 first") << "[Interface]\nAddress = fd00::2/128, 10.8.0.2/32\n"
                                    << std::optional<QString>("10.8.0.2");
        QTest::newRow("only IPv6") << "[Interface]\nAddress = fd00::2/128\n" << std::optional<QString>();
        // Covers Windows line ends, indentation, a key in capitals, blanks before the equals sign
        // and an address without a prefix; the result must carry no trailing carriage return.
        QTest::newRow("key in capitals with blanks") << "\r\n  ADDRESS  =10.1.2.3\r\n"
                                                     << std::optional<QString>("10.1.2.3");
        QTest::newRow("no address line") << "[Interface]\nDNS = 1.1.1.1\n" << std::optional<QString>();
    }

    void tunnelAddress()
    {
        QFETCH(QString, config);
        QFETCH(std::optional<QString>, address);
        Harness h;
        platform::netext::StoredProfile p;
        p.localizedDescription = QStringLiteral("Velmora");
        p.protocolConfiguration =
            platform::netext::TunnelProviderProtocol{QString::fromLatin1(platform::netext::kProviderBundleIdentifier),
                                                     std::nullopt,
                                                     {{"wgQuickConfig", config}}};
        h.ne.addProfile(p);
        VPNManager &m = h.make();
        // The address is taken from the profile the view model has loaded. Before the loading is
        // done there is no configuration to read, and the rows that expect an address would fail.
        QTRY_VERIFY(m.vpnViewModel()->tunnelManager());
        QCOMPARE(m.currentTunnelAddress(), address);
    }

    void routingBackendAndPermission()
    {
        Harness h;
        VPNManager &m = h.make();
        // 7 is no known mode and gives the same word as 0, so an unexpected stored value still
        // yields a valid backend.
        const QList<QPair<qint64, QString>> modes{{0, "smart"}, {1, "sites"}, {2, "full"}, {7, "smart"}};
        for (const auto &[mode, word] : modes) {
            // The mode changes after the manager was built, and each call must return the word for
            // the new value, so the setting is read per call and not kept.
            h.group.setInt("routing.modeServicesActive", mode);
            QCOMPARE(m.currentRoutingBackend(), word);
        }
        QVERIFY(!m.isPermissionDenied());
        // Both errors in this test have the same code and differ in their text. Denied permission
        // is therefore recognised by the description, and "disk full" with the same code clears
        // the answer again.
        m.vpnViewModel()->setLastInstallError(
            VPNError::vpn(VPNError::ConfigurationReadWriteFailed, "Permission denied"));
        QVERIFY(m.isPermissionDenied());
        m.vpnViewModel()->setLastInstallError(VPNError::vpn(VPNError::ConfigurationReadWriteFailed, "disk full"));
        QVERIFY(!m.isPermissionDenied());
    }
};

// A core application without a GUI is enough, since the tests need an event loop but draw nothing.
// The moc include after it is required because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestVPNManager)
#include "tst_vpnmanager.moc"
