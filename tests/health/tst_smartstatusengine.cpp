/*
 * Drives an engine that decides whether a VPN connection really carries traffic, repairs it, and
 * otherwise shows a diagnosis. A Fixture surrounds the engine with scripted telemetry, probes,
 * network path and VPN control, and writes what happens to a timeline with times in milliseconds.
 * A test applies the main configuration, connects, moves the manual clock with runUntil() and then
 * compares the timeline and the published health. The scenario table covers whole runs through
 * timelines(); the remaining tests look at single rules such as resets, stored proof, dialogs and
 * debug overrides.
 */
#include "enginetestsupport.h"

using namespace enginetest;

namespace {

// Counters that grow by 1000 bytes each way at every request, with a handshake at `handshakeAtMs`
// (wall milliseconds).
std::function<std::optional<WGSnapshot>()> flowing(qint64 handshakeAtMs)
{
    // Held by a shared pointer because std::function copies its closure: all copies go on with the
    // same count. The first request reports 1000, the second 2000.
    auto total = std::make_shared<qint64>(0);
    return [total, handshakeAtMs]() -> std::optional<WGSnapshot> {
        *total += 1000;
        WGSnapshot s;
        // There is a single peer, so the totals below equal its own counters.
        s.peers = {WGPeer{QStringLiteral("peer"), handshakeAtMs, *total, *total}};
        s.totalRx = *total;
        s.totalTx = *total;
        s.latestHandshakeMs = handshakeAtMs;
        return s;
    };
}

// Handshake times and the stored proof are given as wall time in epoch milliseconds, not as
// timeline offsets.
qint64 wallMs(const Fixture &f)
{
    return f.clock.now().toMSecsSinceEpoch();
}

// Builds the form of an HTTP Date header. The C locale keeps day and month names English on each
// machine, and the conversion to UTC has to come first because "GMT" is only literal text.
QString httpDate(const QDateTime &t)
{
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

// The device clock check judges the clock wrong (a server an hour ahead) or right again.
void clockWrong(Fixture &f, bool wrong)
{
    // Read once and used for both time arguments, so no travel time enters the comparison and the
    // difference is exactly 3600 s or none, apart from fractions of a second lost in the header.
    const QDateTime now = f.clock.now();
    f.clockCheck.observe(httpDate(wrong ? now.addSecs(3600) : now), now, now);
}

// One scripted intervention. Steps run in list order, each after the clock has reached its time,
// so they must be listed with rising times.
struct Step {
    qint64 atMs;
    std::function<void(Fixture &)> action;
};

// A whole run: setup, interventions and the state expected at `endMs`. `configure` may be empty,
// which keeps the enabled default configuration. `timeline` has to match the complete log in
// order, so an additional line fails the run as well.
struct Scenario {
    const char *name;
    std::function<void(api::SmartStatusConfig &)> configure;
    QList<Step> steps;
    qint64 endMs;
    SmartStatusHealth health;
    std::optional<SmartStatusDiagnosis> diagnosis;
    QStringList timeline;
};

// Allows the diagnosis to probe around the tunnel. The answers come from f.probes.bypass, keyed by
// interface kind and a flag: the whitelist scenario shows that false is logged as "ru" and true as
// "foreign". Both alive leads to our_side, only the first alive to whitelist, neither to
// no_internet.
void bypassOnWifi(api::SmartStatusConfig &c)
{
    c.probeBypassEnabled = true;
}

// Everything starts with the main configuration applied and the tunnel down.
const QList<Scenario> &scenarios()
{
    static const QList<Scenario> table{
        {"fresh connect verified by counters",
         {},
         {{0,
           [](Fixture &f) {
               // Non-zero counters and a handshake one second old satisfy the very first poll of a
               // fresh connect, so the whole timeline sits at 0.
               f.telemetry.answer = counters(f.clock, 5000, 3000, wallMs(f) - 1000);
               f.connect(true);
           }}},
         3000,
         SmartStatusHealth::Protected,
         std::nullopt,
         {"@0 health checking", "@0 health protected", "@0 vpn_verified "}},

        {"receive counter stuck, tunnel probe at the midpoint",
         [](api::SmartStatusConfig &c) {
             c.probeTunnelUrls = QStringList{QStringLiteral("https://example.com/")};
             // Brings the periodic recheck to 10 s, inside the 14 s that the scenario lasts.
             c.monitorIntervalMs = 10000;
         },
         {{0,
           [](Fixture &f) {
               // These counters stay at their values. That is enough for the fresh connect, but
               // not for the recheck, which wants to see growth.
               f.telemetry.answer = counters(f.clock, 5000, 3000, wallMs(f) - 1000);
               f.connect(true);
           }}},
         // The recheck starts at 10 s; its polls at 10.0, 10.8, 11.6, 12.4 and 13.2 s see no growth,
         // and the first one past the midpoint (12.5 s) sends the probe, whose answer proves it.
         14000,
         SmartStatusHealth::Protected,
         std::nullopt,
         {"@0 health checking", "@0 health protected", "@0 vpn_verified ", "@13200 tunnel_probe"}},

        {"fail-fast without a handshake",
         [](api::SmartStatusConfig &c) { c.repairAttempts = 0; },
         {{0,
           [](Fixture &f) {
               // Telemetry answers here, but with no handshake and no bytes, hence "hs=none rx=0".
               // The fresh connects without any telemetry answer log "hs=nodata" and run to the
               // deadline instead.
               f.telemetry.answer = counters(f.clock, 0, 0, std::nullopt);
               f.connect(true);
           }}},
         // Fail-fast at 1.2 + 2.5 s, seen by the poll at 4.0 s instead of the 6.2 s deadline.
         5000,
         SmartStatusHealth::Problem,
         SmartStatusDiagnosis::OurSide,
         {"@0 health checking", "@4000 vpn_verify_fail hs=none rx=0", "@4000 diagnosis our_side",
          "@4000 health problem", "@4000 vpn_diagnosis our_side ru=? foreign=? bypass=off",
          "@4000 dialog smart_status_our_side"}},

        {"no data, our side, silent repair, protected",
         bypassOnWifi,
         {{0,
           [](Fixture &f) {
               // Without telemetry the check fails at the first poll past the 6.2 s deadline, 8 x
               // 800 = 6400 ms. The bypass probes take 500 ms, so the repair starts at 6900. The
               // restart waits its 700 ms and is finished at 8100, where the recheck already finds
               // the counters that the step at 7000 put in place.
               f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                                  {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Alive}};
               f.connect(true);
           }},
          {7000, [](Fixture &f) { f.telemetry.answer = counters(f.clock, 5000, 3000, wallMs(f)); }}},
         9000,
         SmartStatusHealth::Protected,
         std::nullopt,
         {"@0 health checking", "@6400 vpn_verify_fail hs=nodata", "@6900 vpn_repair n=1", "@6900 health repairing",
          "@6900 restart delay=700 limit=10000", "@8100 health rechecking", "@8100 health protected",
          "@8100 vpn_verified "}},

        {"repair fails, the problem is shown",
         [](api::SmartStatusConfig &c) {
             bypassOnWifi(c);
             // With one repair allowed, its failure leads straight to the verdict.
             c.repairAttempts = 1;
         },
         {{0,
           [](Fixture &f) {
               // Both targets answer outside the tunnel, so the fault is on our side, and that
               // verdict is the one that leads to a repair here.
               f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                                  {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Alive}};
               // The restart itself goes wrong: it begins at 6900 and is reported at 8100 as "fail
               // connection". The problem is published at the same moment, without another check.
               f.vpn.restartSucceeds = false;
               f.connect(true);
           }}},
         9000,
         SmartStatusHealth::Problem,
         SmartStatusDiagnosis::OurSide,
         {"@0 health checking", "@6400 vpn_verify_fail hs=nodata", "@6900 vpn_repair n=1", "@6900 health repairing",
          "@6900 restart delay=700 limit=10000", "@8100 vpn_repair n=1 fail connection", "@8100 diagnosis our_side",
          "@8100 health problem", "@8100 vpn_diagnosis our_side ru=true foreign=true iface=wifi",
          "@8100 dialog smart_status_our_side"}},

        {"no internet on the physical path",
         bypassOnWifi,
         {{0,
           [](Fixture &f) {
               PhysicalPath down;
               down.status = PhysicalPathStatus::Unsatisfied;
               // The path is replaced before the connect, so the first diagnosis already sees it
               // as unsatisfied.
               f.path.path = down;
               // No interface kind is offered by the path. The probes nevertheless run one after
               // another, three times 500 ms after the failure at 6400, which gives the verdict at
               // 7900.
               f.path.kinds = {};
               f.connect(true);
           }}},
         // Every kind is tried in turn (0.5 s each) before the verdict.
         9000,
         SmartStatusHealth::Problem,
         SmartStatusDiagnosis::NoInternet,
         {"@0 health checking", "@6400 vpn_verify_fail hs=nodata", "@7900 diagnosis no_internet",
          "@7900 health problem", "@7900 vpn_diagnosis no_internet ru=false foreign=false iface=none path=unsatisfied",
          "@7900 dialog smart_status_no_internet"}},

        {"application in the background past the expiry",
         [](api::SmartStatusConfig &c) {
             // The window has to be longer than the stay in the background that is tested: at 27 s
             // the check must still be running, so that giving it up is what ends it.
             c.verifyWindowMs = 30000;
             c.verifyFailFastMs = 0;
         },
         {{0, [](Fixture &f) { f.connect(true); }},
          {2000,
           [](Fixture &f) {
               // The application state that the fixture reports and the notification to the engine
               // are separate inputs. Each move sets both, the state first.
               f.active = false;
               f.engine->onBackground();
           }},
          {40000,
           [](Fixture &f) {
               // Polls come every 800 ms, so the first one at or after 2000 + 25000 ms is at
               // 27200, where the health goes to none. This step comes well after that.
               f.active = true;
               f.engine->onForeground();
           }}},
         // The window is given up at the first poll 25 s after the move to the background; the
         // return starts a visible recheck.
         40100,
         SmartStatusHealth::Checking,
         std::nullopt,
         {"@0 health checking", "@27200 health none", "@40000 health checking"}},

        {"server change",
         {},
         {{0,
           [](Fixture &f) {
               f.telemetry.answer = counters(f.clock, 5000, 3000, wallMs(f) - 1000);
               f.connect(true);
           }},
          {1000,
           [](Fixture &f) {
               // Plays a server change in the order of its effects: the change is flagged, the
               // health is reset, which also clears the stored proof, and only then does the
               // tunnel go down.
               f.vpn.serverChange = true;
               f.engine->resetHealth(SmartStatusResetReason::ServerChange);
               f.vpn.connected = false;
               // Tells the engine that it saw the tunnel go down itself. The connect at 2000 then
               // logs no cold-start line, unlike the one in coldStartUsesStoredProof(), where this
               // call is not made.
               f.engine->setSawDisconnectedInProcess(true);
               f.telemetry.answer = nullptr;
               f.probes.tunnelAnswer = false;
           }},
          {2000, [](Fixture &f) { f.connect(false); }},
          {8000,
           [](Fixture &f) {
               // The new server has a handshake from this moment and growing counters. The quiet
               // recheck takes its first reading at 8000 and sees growth at 8800, which is where
               // the proof is logged.
               f.telemetry.answer = flowing(wallMs(f));
               f.engine->onServerChangeFinished(true);
           }}},
         // The quiet check during the change fails (nothing counts, the probe through the tunnel
         // gets no answer), but no diagnosis runs until the change is over; then a quiet recheck
         // proves the new server.
         10000,
         SmartStatusHealth::Protected,
         std::nullopt,
         {"@0 health checking", "@0 health protected", "@0 vpn_verified ", "@1000 health none",
          "@1000 smart_proof clear server_change", "@5200 tunnel_probe",
          "@5500 vpn_verify_fail recheck hs=none rx=0 tunnel_probe_fail", "@8800 health protected",
          "@8800 vpn_verified "}},

        {"clock fixed while away",
         bypassOnWifi,
         {{0,
           [](Fixture &f) {
               // Only the second target is dead, so the verdict is whitelist and not our_side, and
               // no repair is tried.
               f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                                  {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Dead}};
               // Set before the connect, so that the clock is already known to be wrong when the
               // verdict is reached at 6900. The diagnosis stays whitelist; only the dialog
               // changes.
               clockWrong(f, true);
               f.connect(true);
           }},
          {8000,
           [](Fixture &f) {
               f.active = false;
               f.engine->onBackground();
           }},
          {9000, [](Fixture &f) { clockWrong(f, false); }},
          {20000,
           [](Fixture &f) {
               // Installed just before the return, so the check that was shown at 9000 but not run
               // finds growth at its second poll, 20800.
               f.telemetry.answer = flowing(wallMs(f));
               f.active = true;
               f.engine->onForeground();
           }}},
         // With the clock wrong the verdict shows the clock dialog; the fix while away shows a
         // check and runs it on return.
         21000,
         SmartStatusHealth::Protected,
         std::nullopt,
         {"@0 health checking", "@6400 vpn_verify_fail hs=nodata", "@6900 diagnosis whitelist", "@6900 health problem",
          "@6900 vpn_diagnosis whitelist ru=true foreign=false iface=wifi", "@6900 dialog smart_status_clock",
          "@9000 health checking", "@20800 health protected", "@20800 diagnosis -", "@20800 vpn_verified "}},

        {"soft reset deferred during a repair",
         bypassOnWifi,
         {{0,
           [](Fixture &f) {
               // Leads to the same repair at 6900 as in the scenarios above; the step at 7000 then
               // falls within the restart.
               f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                                  {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Alive}};
               f.connect(true);
           }},
          {7000,
           [](Fixture &f) {
               // A main configuration marked active switches the engine off, which is the soft
               // reset meant here. It arrives 100 ms into the restart, and the health changes only
               // when the restart ends at 8100.
               f.response->main.isActive = true;
               f.applyMain();
           }}},
         // The reset waits for the restart, then ends the cycle: nothing follows.
         40000,
         SmartStatusHealth::None,
         std::nullopt,
         {"@0 health checking", "@6400 vpn_verify_fail hs=nodata", "@6900 vpn_repair n=1", "@6900 health repairing",
          "@6900 restart delay=700 limit=10000", "@8100 health none"}},
    };
    return table;
}

} // namespace

// Tests that need an engine build their own Fixture, so each starts with an empty timeline at 0
// and a tunnel that is down.
class TestSmartStatusEngine : public QObject {
    Q_OBJECT
private slots:
    void timelines_data();
    void timelines();
    void hardResetDuringRepairStopsEverything();
    void resetGivesTheRepairBack_data();
    void resetGivesTheRepairBack();
    void coldStartUsesStoredProof_data();
    void coldStartUsesStoredProof();
    void firstPolicyWhileConnected_data();
    void firstPolicyWhileConnected();
    void dialogGateAndReshow();
    void debugOverrideFromServer_data();
    void debugOverrideFromServer();
    void debugGestureWalksScenarios();
    void debugMenuNeedsTheShownStateAndTheTunnel_data();
    void debugMenuNeedsTheShownStateAndTheTunnel();
    void releaseBuildIgnoresDebugBlock();
    void dialogsAsData_data();
    void dialogsAsData();
    void fixedDialogs();
    void pathChangeRechecksAfterGrace();
    void mainConfigHandOver();
};

void TestSmartStatusEngine::timelines_data()
{
    // Only the index goes through the data table; the scenario with its functions stays in the
    // static list.
    QTest::addColumn<int>("index");
    for (int i = 0; i < scenarios().size(); ++i)
        QTest::newRow(scenarios()[i].name) << i;
}

void TestSmartStatusEngine::timelines()
{
    QFETCH(int, index);
    const Scenario &s = scenarios()[index];
    // The configuration must be complete before the Fixture is built from it, and the policy must
    // reach the engine before the first step connects.
    api::SmartStatusConfig config = enabledConfig();
    if (s.configure) s.configure(config);
    Fixture f(config);
    f.applyMain();
    for (const Step &step : s.steps) {
        // Work due up to the step's time runs first, then the step acts, and settle() lets the
        // coroutines react before the invariants are checked. Without it they would be checked in
        // the middle of a reaction.
        f.runUntil(step.atMs);
        step.action(f);
        f.settle();
        f.checkInvariants();
    }
    f.runUntil(s.endMs);
    // The timeline is compared first because its difference says most about what went wrong.
    QCOMPARE(f.timeline.lines, s.timeline);
    QCOMPARE(f.engine->health(), s.health);
    QCOMPARE(f.engine->diagnosis(), s.diagnosis);
    // A finished scenario leaves no activity behind once the window in progress (if any) ends.
    f.engine->resetHealth(SmartStatusResetReason::Disconnect);
    // The cancelled coroutines need this chance to unwind; after it no activity, cycle or probe
    // may be left.
    f.settle();
    QVERIFY(f.activities.open.isEmpty());
    QCOMPARE(f.engine->liveCycles(), 0);
    QCOMPARE(f.probes.running, 0);
}

// A hard reset does not wait for a running repair, in contrast to the soft reset in the scenario
// table.
void TestSmartStatusEngine::hardResetDuringRepairStopsEverything()
{
    api::SmartStatusConfig config = enabledConfig();
    config.probeBypassEnabled = true;
    Fixture f(config);
    f.applyMain();
    f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                       {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Alive}};
    f.connect(true);
    // The repair started at 6900 and its restart delay runs to 7600, so at 7000 the restart has
    // not yet touched the tunnel.
    f.runUntil(7000);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Repairing);
    QVERIFY(f.vpn.token);

    // The tunnel drops in the middle: the repair's token goes first, the restart stops at its
    // next check, and the cancelled cycle only logs the restart's failure.
    f.vpn.connected = false;
    f.engine->setSawDisconnectedInProcess(true);
    f.engine->resetHealth(SmartStatusResetReason::TunnelDown);
    // The token is gone as soon as resetHealth() returns, without waiting for a timer or a turn of
    // the event loop.
    QVERIFY(!f.vpn.token);
    // Taken after the reset, so lines logged by the reset itself do not count as late activity.
    const QStringList before = f.timeline.lines;
    f.runUntil(60000);
    // 6900 + 700 = 7600: after its delay the restart finds its precondition gone and stops.
    // Nothing else may be logged in the rest of the minute.
    QCOMPARE(f.timeline.lines, before + QStringList{"@7600 vpn_repair n=1 fail precondition"});
    QCOMPARE(f.engine->health(), SmartStatusHealth::None);
    QCOMPARE(f.vpn.failStep, std::optional(QStringLiteral("precondition")));
    // The self-heal flag must not stay set after an aborted restart.
    QVERIFY(!f.vpn.selfHeal);
    QCOMPARE(f.engine->liveCycles(), 0);

    // Two repairs never share a token.
    f.connect(true);
    // The connect at 60000 repeats the same course: the check fails at 66400 and the second repair
    // gets its token at 66900, so 70000 is late enough.
    f.runUntil(70000);
    QCOMPARE(f.vpn.tokens.size(), 2);
    QVERIFY(f.vpn.tokens[0] != f.vpn.tokens[1]);
}

// Both rows end in a new check on a connection that never went down; they differ only in what
// starts it.
void TestSmartStatusEngine::resetGivesTheRepairBack_data()
{
    QTest::addColumn<QString>("recheck");
    // What starts the next check while the tunnel stays up: no fresh connect hands out repairs.
    QTest::newRow("server change finished") << QStringLiteral("server change");
    QTest::newRow("network change after a failed server change") << QStringLiteral("network change");
}

// The one repair of a connection is spent and fails; a server change resets the health while the
// tunnel stays up, and the check that follows may repair again.
void TestSmartStatusEngine::resetGivesTheRepairBack()
{
    QFETCH(QString, recheck);
    api::SmartStatusConfig config = enabledConfig();
    config.probeBypassEnabled = true;
    // Just one repair, so a second one can only come from the reset giving it back.
    config.repairAttempts = 1;
    Fixture f(config);
    f.applyMain();
    f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                       {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Alive}};
    // Nothing counts and nothing answers through the tunnel: every check fails.
    f.probes.tunnelAnswer = false;
    // With the restart failing as well, the engine reaches the problem at 8100, before the
    // assertions at 9000.
    f.vpn.restartSucceeds = false;
    f.connect(true);
    f.runUntil(9000);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Problem);
    QCOMPARE(f.engine->repairAttempt(), 1);
    QCOMPARE(f.vpn.tokens.size(), 1);

    f.vpn.serverChange = true;
    f.engine->resetHealth(SmartStatusResetReason::ServerChange);
    QCOMPARE(f.engine->health(), SmartStatusHealth::None);
    // The count returns to zero with the reset itself, not with the check that follows.
    QCOMPARE(f.engine->repairAttempt(), 0);
    // Marks where the second half of the log begins, so the first repair is not found again below.
    const qsizetype before = f.timeline.lines.size();
    if (recheck == QLatin1String("server change")) {
        // A successful change starts a check by itself.
        f.engine->onServerChangeFinished(true);
    } else {
        // After a failed change the new gateway is what brings the next check. A path that differs
        // only in its flags would not do, as pathChangeRechecksAfterGrace() shows.
        f.engine->onServerChangeFinished(false);
        PhysicalPath p = f.path.path;
        p.gateways = {QStringLiteral("10.0.0.1")};
        f.path.change(p);
    }
    f.runUntil(30000);

    // The second check fails the same way and spends a repair again before the problem returns.
    const QStringList after = f.timeline.lines.mid(before);
    // Matching the end of the line leaves out "vpn_repair n=1 fail connection", so only the start
    // of a repair counts.
    QVERIFY2(std::any_of(after.begin(), after.end(),
                         [](const QString &line) { return line.endsWith(QLatin1String(" vpn_repair n=1")); }),
             qPrintable(after.join(u'\n')));
    // One token for the repair before the reset and one after it.
    QCOMPARE(f.vpn.tokens.size(), 2);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Problem);
    QCOMPARE(f.engine->diagnosis(), std::optional(SmartStatusDiagnosis::OurSide));
}

// The age in the log is in whole seconds, cut off and not rounded: 42500 ms is logged as 42s. An
// age of 90000 s, or 25 hours, is beyond what still counts as proof.
void TestSmartStatusEngine::coldStartUsesStoredProof_data()
{
    QTest::addColumn<qint64>("proofAgeMs"); // < 0: none stored
    QTest::addColumn<bool>("serverChange");
    QTest::addColumn<QString>("line");
    QTest::addColumn<SmartStatusHealth>("shown");
    QTest::newRow("fresh proof: visible refresh")
        << qint64(42'500) << false << "cold proof=true age=42s" << SmartStatusHealth::Refreshing;
    QTest::newRow("no proof: visible check")
        << qint64(-1) << false << "cold proof=false age=none" << SmartStatusHealth::Checking;
    QTest::newRow("proof too old: visible check")
        << qint64(90'000'000) << false << "cold proof=false age=90000s" << SmartStatusHealth::Checking;
    // One second is fresh enough, but a proof earned on another server says nothing about the new
    // one, so it is logged as false and no health is shown.
    QTest::newRow("server change: quiet, proof unused")
        << qint64(1000) << true << "cold proof=false age=1s" << SmartStatusHealth::None;
}

void TestSmartStatusEngine::coldStartUsesStoredProof()
{
    QFETCH(qint64, proofAgeMs);
    QFETCH(bool, serverChange);
    QFETCH(QString, line);
    QFETCH(SmartStatusHealth, shown);
    Fixture f;
    // The stored value is the wall time of the last verification. For a negative age the key is
    // left unset, which is logged as "age=none".
    if (proofAgeMs >= 0) f.defaults.setDouble(QString::fromLatin1(kLastVerifiedAtKey), double(wallMs(f) - proofAgeMs));
    f.applyMain();
    f.vpn.serverChange = serverChange;
    // Passing false makes this the cold start of a tunnel that the engine did not see connecting;
    // true is used for fresh connects.
    f.connect(false);
    QCOMPARE(f.timeline.lines.value(0), QStringLiteral("@0 smart_proof ") + line);
    QCOMPARE(f.engine->health(), shown);
    // A check runs in all four rows, also where nothing is shown.
    QVERIFY(f.engine->cycleRunning());
}

// The policy arrives while the tunnel is already up. Without proof the check stays invisible,
// where a cold start without proof would show Checking.
void TestSmartStatusEngine::firstPolicyWhileConnected_data()
{
    QTest::addColumn<bool>("proof");
    QTest::addColumn<SmartStatusHealth>("shown");
    QTest::newRow("fresh proof: visible refresh") << true << SmartStatusHealth::Refreshing;
    QTest::newRow("no proof: quiet") << false << SmartStatusHealth::None;
}

void TestSmartStatusEngine::firstPolicyWhileConnected()
{
    QFETCH(bool, proof);
    QFETCH(SmartStatusHealth, shown);
    Fixture f;
    if (proof) f.defaults.setDouble(QString::fromLatin1(kLastVerifiedAtKey), double(wallMs(f) - 1000));
    // Set directly and not through connect(), so the engine gets no connect event and has to find
    // the tunnel up when the configuration arrives.
    f.vpn.connected = true;
    f.applyMain();
    QVERIFY(f.path.started);
    QCOMPARE(f.engine->health(), shown);
    QVERIFY(f.engine->cycleRunning());
    // The same block again changes nothing.
    f.settle();
    // The first configuration started one check, and that check has sent one request.
    const int requests = f.telemetry.requests;
    QCOMPARE(requests, 1);
    f.applyMain();
    f.settle();
    // Configurations may be delivered again unchanged, and that must not start another check.
    QCOMPARE(f.telemetry.requests, requests);
}

// Follows one problem through the rules for its dialog: shown once, silent on repetition, shown
// again on request, and suppressed where the configuration switches it off.
void TestSmartStatusEngine::dialogGateAndReshow()
{
    api::SmartStatusConfig config = enabledConfig();
    config.probeBypassEnabled = true;
    // Without repairs each failed check goes directly to its verdict.
    config.repairAttempts = 0;
    // Rechecks follow 10 s after a problem, so the same verdict comes up again before 30000.
    config.recheckAfterProblemMs = 10000;
    config.showDialogWhitelist = false;
    Fixture f(config);
    f.applyMain();
    f.probes.bypass = {{{ProbeInterfaceKind::Wifi, false}, BypassProbeResult::Alive},
                       {{ProbeInterfaceKind::Wifi, true}, BypassProbeResult::Alive}};
    // The probe through the tunnel must fail too, since its answer alone would prove the
    // connection.
    f.probes.tunnelAnswer = false;
    f.connect(true);
    f.runUntil(7000);
    // The check fails at 6400 and the bypass probes take 500 ms.
    QCOMPARE(f.timeline.lines.filter(QStringLiteral("dialog")), QStringList{"@6900 dialog smart_status_our_side"});

    // The same verdict again within the cooldown: logged once, no second dialog.
    f.runUntil(30000);
    QCOMPARE(f.timeline.lines.filter(QStringLiteral("dialog")).size(), 1);
    QCOMPARE(f.timeline.lines.filter(QStringLiteral("vpn_diagnosis")).size(), 1);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Problem);

    // A tap on the status shows it again; the dialog's recheck starts a visible check from zero.
    f.engine->reshowDiagnosisDialog();
    QCOMPARE(f.dialogs.last().id, QStringLiteral("smart_status_our_side"));
    // The second button of this dialog is the recheck and the first is the change of server, in
    // the order that dialogsAsData() fixes. Both actions are called on the same dialog object.
    f.dialogs.last().buttons[1].action();
    QCOMPARE(f.engine->health(), SmartStatusHealth::Checking);
    f.dialogs.last().buttons[0].action();
    QCOMPARE(f.posted, QStringList{QString::fromLatin1(kSmartStatusChangeServer)});

    // A whitelist verdict with its dialog switched off: published, never shown, not reshown.
    f.probes.bypass[{ProbeInterfaceKind::Wifi, true}] = BypassProbeResult::Dead;
    // Counted before the new verdict, so that both its own dialog and the reshow request would be
    // noticed.
    const int shown = f.dialogs.size();
    f.runUntil(60000);
    QCOMPARE(f.engine->diagnosis(), std::optional(SmartStatusDiagnosis::Whitelist));
    f.engine->reshowDiagnosisDialog();
    QCOMPARE(f.dialogs.size(), shown);
}

void TestSmartStatusEngine::debugOverrideFromServer_data()
{
    QTest::addColumn<api::SmartStatusDebugConfig>("block");
    QTest::addColumn<DebugOverride>("expected");
    api::SmartStatusDebugConfig b;
    // A negative count is raised to zero.
    b.forceFailCount = -3;
    b.forceInconclusiveCount = 2;
    // The pair is used only if both halves are given; this one has no second value and is dropped
    // as a whole.
    b.probeOverride = api::SmartStatusDebugConfig::ProbeOverride{true, std::nullopt};
    // The scenario name is trimmed and compared without regard to case.
    b.scenario = QStringLiteral(" OUR_SIDE\n");
    QTest::newRow("negative count, half pair, padded scenario")
        << b << DebugOverride{0, 2, std::nullopt, std::nullopt, SmartStatusDebugScenario::OurSide};
    api::SmartStatusDebugConfig c;
    c.probeOverride = api::SmartStatusDebugConfig::ProbeOverride{false, true};
    c.tunnelProbeOverride = false;
    // Written without its underscore, the name matches no scenario and is ignored, while the other
    // fields still apply.
    c.scenario = QStringLiteral("ourside");
    QTest::newRow("full pair, unknown scenario")
        << c << DebugOverride{0, 0, DebugOverride::ProbePair{false, true}, false, std::nullopt};
}

void TestSmartStatusEngine::debugOverrideFromServer()
{
    QFETCH(api::SmartStatusDebugConfig, block);
    QFETCH(DebugOverride, expected);
    QCOMPARE(DebugOverride::fromConfig(block), std::optional(expected));
    // No block gives no override at all, which is different from a block whose fields are all
    // empty.
    QCOMPARE(DebugOverride::fromConfig(std::nullopt), std::nullopt);
}

void TestSmartStatusEngine::debugGestureWalksScenarios()
{
    api::SmartStatusConfig config = enabledConfig();
    // Two repairs mean three failing checks: the first one and one after each repair. The armed
    // override has to count 3.
    config.repairAttempts = 2;
    api::SmartStatusDebugConfig debug;
    debug.gesture = true;
    config.debug = debug;
    Fixture f(config);
    f.applyMain();
    QVERIFY(f.engine->debugGestureEnabled());

    // Disconnected: the title with the hint, and the next scenario is up anyway.
    f.engine->showDebugTestMenu();
    // The gesture walks on even when it cannot arm anything: this call names the repair scenario
    // with a hint to turn on the VPN, and the next call names our side.
    QCOMPARE(f.timeline.lines.last(), QStringLiteral("@0 toast Тест: провал → починка → успех — включите VPN"));

    // Real telemetry is healthy, so the failures further down can come only from the override.
    f.telemetry.answer = counters(f.clock, 5000, 3000, wallMs(f));
    f.connect(true);
    f.runUntil(1000);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Protected);
    f.engine->showDebugTestMenu();
    QCOMPARE(f.timeline.lines.filter(QStringLiteral("toast")).last(), QStringLiteral("@1000 toast Тест: наша сторона"));
    QCOMPARE(f.engine->debugOverride(),
             std::optional(DebugOverride::armed(SmartStatusDebugScenario::OurSide, *f.engine->policy())));
    QCOMPARE(f.engine->debugOverride()->forceFailCount, 3);

    // Three forced failures: two repairs, then the problem; the counts are spent by the verdict.
    f.runUntil(20000);
    QCOMPARE(f.timeline.lines.filter(QStringLiteral("vpn_verify_fail debug_forced")).size(), 3);
    QCOMPARE(f.timeline.lines.filter(QStringLiteral("restart ")).size(), 2);
    QCOMPARE(f.engine->diagnosis(), std::optional(SmartStatusDiagnosis::OurSide));
    // The verdict empties the override but does not remove it: an override without content
    // remains, not an absent one.
    QCOMPARE(f.engine->debugOverride(), std::optional(DebugOverride{}));
}

// Two conditions have to hold together, the state shown to the user and the real tunnel; each is
// taken away once.
void TestSmartStatusEngine::debugMenuNeedsTheShownStateAndTheTunnel_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("both connected") << true << true;
    QTest::newRow("shown connecting, tunnel up") << false << true;
    QTest::newRow("shown connected, tunnel down") << true << false;
}

void TestSmartStatusEngine::debugMenuNeedsTheShownStateAndTheTunnel()
{
    QFETCH(bool, shown);
    QFETCH(bool, tunnel);
    api::SmartStatusConfig config = enabledConfig();
    api::SmartStatusDebugConfig debug;
    debug.gesture = true;
    config.debug = debug;
    Fixture f(config);
    f.applyMain();
    f.telemetry.answer = counters(f.clock, 5000, 3000, wallMs(f));
    f.connect(true);
    f.runUntil(1000);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Protected);
    // Changed only after the connection was verified, so each row starts from the same protected
    // state and differs in these two flags alone.
    f.vpn.published = shown;
    f.vpn.connected = tunnel;
    // In the refused rows the override must stay exactly as it was, whatever it was.
    const auto before = f.engine->debugOverride();
    f.engine->showDebugTestMenu();
    const QString toast = f.timeline.lines.filter(QStringLiteral("toast")).last();
    if (shown && tunnel) {
        // The first call of a walk names the repair scenario, here as well as with the hint below.
        QCOMPARE(toast, QStringLiteral("@1000 toast Тест: провал → починка → успех"));
        QCOMPARE(f.engine->debugOverride(),
                 std::optional(DebugOverride::armed(SmartStatusDebugScenario::Repair, *f.engine->policy())));
    } else {
        QCOMPARE(toast, QStringLiteral("@1000 toast Тест: провал → починка → успех — включите VPN"));
        QCOMPARE(f.engine->debugOverride(), before);
    }
}

void TestSmartStatusEngine::releaseBuildIgnoresDebugBlock()
{
    api::SmartStatusConfig config = enabledConfig();
    api::SmartStatusDebugConfig debug;
    debug.gesture = true;
    debug.forceFailCount = 2;
    config.debug = debug;
    // False stands for a release build. The configuration still carries the debug block, so what
    // is tested is that it is ignored.
    Fixture f(config, false);
    f.applyMain();
    QVERIFY(!f.engine->debugGestureEnabled());
    QCOMPARE(f.engine->debugOverride(), std::nullopt);
    f.engine->showDebugTestMenu();
    // Not even the toast appears, so the gesture cannot be noticed from outside.
    QVERIFY(f.timeline.lines.isEmpty());
}

void TestSmartStatusEngine::dialogsAsData_data()
{
    QTest::addColumn<SmartStatusDiagnosis>("diagnosis");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("symbol");
    // Per button: title, role (n normal, c cancel), plain, and which action it runs.
    QTest::addColumn<QStringList>("buttons");
    // Button titles are read from the default policy, so a change of wording does not break these
    // rows. Their order, roles and actions are what is fixed.
    const SmartStatusDialogTexts our = SmartStatusPolicy::defaults().dialogTexts(SmartStatusDiagnosis::OurSide);
    const SmartStatusDialogTexts wl = SmartStatusPolicy::defaults().dialogTexts(SmartStatusDiagnosis::Whitelist);
    const SmartStatusDialogTexts ni = SmartStatusPolicy::defaults().dialogTexts(SmartStatusDiagnosis::NoInternet);
    const SmartStatusDialogTexts se = SmartStatusPolicy::defaults().dialogTexts(SmartStatusDiagnosis::SubExpired);
    // Read "title|n|0|change" as a normal, not plain button that changes the server. An empty last
    // field means that the button only closes the dialog.
    QTest::newRow("our side") << SmartStatusDiagnosis::OurSide << false << "smart_status_our_side"
                              << "icloud.slash"
                              << QStringList{our.primary + "|n|0|change", our.secondary + "|n|1|recheck"};
    // With an expired subscription the offer to change the server disappears. The recheck moves to
    // the first place and is no longer plain, and a cancel button is added behind it.
    QTest::newRow("our side, subscription expired")
        << SmartStatusDiagnosis::OurSide << true << "smart_status_our_side"
        << "icloud.slash" << QStringList{our.secondary + "|n|0|recheck", QString::fromUtf8("Понятно|c|0|")};
    QTest::newRow("whitelist") << SmartStatusDiagnosis::Whitelist << false << "smart_status_whitelist"
                               << "shield" << QStringList{wl.primary + "|n|0|recheck", wl.secondary + "|c|0|"};
    QTest::newRow("no internet") << SmartStatusDiagnosis::NoInternet << false << "smart_status_no_internet"
                                 << "wifi.slash" << QStringList{ni.primary + "|n|0|recheck", ni.secondary + "|c|0|"};
    QTest::newRow("subscription expired")
        << SmartStatusDiagnosis::SubExpired << false << "smart_status_sub_expired"
        << "creditcard" << QStringList{se.primary + "|n|0|subscription", se.secondary + "|c|0|"};
}

void TestSmartStatusEngine::dialogsAsData()
{
    QFETCH(SmartStatusDiagnosis, diagnosis);
    QFETCH(bool, expired);
    QFETCH(QString, id);
    QFETCH(QString, symbol);
    QFETCH(QStringList, buttons);
    const SmartStatusPolicy &policy = SmartStatusPolicy::defaults();
    QString ran;
    // The dialog is returned as plain data, so it can be checked without showing it. Each callback
    // leaves its name in `ran`.
    const ui::OverlayDialog d = SmartStatusEngine::diagnosisDialog(
        diagnosis, policy, expired, [&] { ran = "change"; }, [&] { ran = "recheck"; }, [&] { ran = "subscription"; });
    QCOMPARE(d.id, id);
    QCOMPARE(d.title, policy.dialogTexts(diagnosis).title);
    QCOMPARE(d.message, policy.dialogTexts(diagnosis).message);
    QCOMPARE(d.icon, ui::OverlayDialogIcon::badge(symbol));
    QCOMPARE(d.buttonLayout, ui::OverlayDialogLayout::Vertical);
    QCOMPARE(d.priority, 10);
    QVERIFY(d.dismissOnTapOutside && !d.opaqueCard && !d.link);
    QStringList got;
    for (const ui::OverlayDialogButton &b : d.buttons) {
        // Cleared for each button; otherwise one without an action would seem to run the action of
        // the button before it.
        ran.clear();
        if (b.action) b.action();
        QVERIFY(!b.isProminent && !b.keepsDialogOpen);
        got << b.title + "|" + (b.role == ui::OverlayDialogRole::Cancel ? "c" : "n") + "|" + (b.isPlain ? "1" : "0") +
                   "|" + ran;
    }
    QCOMPARE(got, buttons);
}

void TestSmartStatusEngine::fixedDialogs()
{
    bool retried = false;
    // This dialog comes before a connection exists, so it takes just a retry callback and no
    // diagnosis or policy.
    const ui::OverlayDialog pre = SmartStatusEngine::preConnectNoInternetDialog([&] { retried = true; });
    QCOMPARE(pre.id, QStringLiteral("smart_status_pre_connect_no_internet"));
    QCOMPARE(pre.title, QString::fromUtf8("Нет интернета"));
    QCOMPARE(pre.message,
             QString::fromUtf8("Похоже, у вас сейчас нет доступа к интернету. Подключите Wi-Fi или "
                               "мобильную сеть и попробуйте снова — без сети VPN не сможет подключиться."));
    QCOMPARE(pre.icon, ui::OverlayDialogIcon::badge(QStringLiteral("wifi.slash")));
    QCOMPARE(pre.buttons.size(), 2);
    QCOMPARE(pre.buttons[0].title, QString::fromUtf8("Проверить ещё раз"));
    pre.buttons[0].action();
    QVERIFY(retried);
    QCOMPARE(pre.buttons[1].title, QString::fromUtf8("Понятно"));
    QCOMPARE(pre.buttons[1].role, ui::OverlayDialogRole::Cancel);

    // Empty callbacks are enough, because only texts and layout are checked and no button of this
    // dialog is pressed.
    const ui::OverlayDialog clock = SmartStatusEngine::clockDialog({}, {});
    QCOMPARE(clock.id, QStringLiteral("smart_status_clock"));
    QCOMPARE(clock.title, QString::fromUtf8("Неверные дата и время"));
    QVERIFY(clock.message->startsWith(QString::fromUtf8("На компьютере неверные дата и время")));
    // The wording has to speak of a computer and must not name another platform.
    QVERIFY(!clock.message->contains(QLatin1String("Mac")));
    QCOMPARE(clock.icon, ui::OverlayDialogIcon::badge(QStringLiteral("clock.badge.exclamationmark")));
    QCOMPARE(clock.buttons[0].title, QString::fromUtf8("Открыть «Дата и время»"));
    QCOMPARE(clock.buttons[1].title, QString::fromUtf8("Проверить ещё раз"));
    QVERIFY(clock.buttons[1].isPlain);
}

void TestSmartStatusEngine::pathChangeRechecksAfterGrace()
{
    Fixture f;
    f.applyMain();
    QVERIFY(f.path.started);
    // Growing counters let the recheck pass, so the health can be expected to stay Protected
    // through it.
    f.telemetry.answer = flowing(wallMs(f));
    f.connect(true);
    f.runUntil(1000);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Protected);
    // Rechecks are recognised by the number of telemetry requests, since a quiet one changes
    // nothing on screen.
    const int requests = f.telemetry.requests;

    // A change of the flags alone is no change.
    PhysicalPath p = f.path.path;
    p.isExpensive = true;
    f.path.change(p);
    f.runUntil(5000);
    QCOMPARE(f.telemetry.requests, requests);

    // A new gateway: after the 1.5 s grace a quiet recheck runs, and the health stays on screen.
    p.gateways = {QStringLiteral("10.0.0.1")};
    f.path.change(p);
    // The change came at 5000, so the grace ends at 6500. Looking at 6400 and at 6600 encloses
    // that moment.
    f.runUntil(6400);
    QCOMPARE(f.telemetry.requests, requests);
    f.runUntil(6600);
    QCOMPARE(f.telemetry.requests, requests + 1);
    QCOMPARE(f.engine->health(), SmartStatusHealth::Protected);

    // In the background a change only marks the recheck for the return.
    f.active = false;
    f.engine->onBackground();
    // A further gateway, because a path equal to the current one would not count as a change.
    p.gateways = {QStringLiteral("10.0.0.2")};
    f.path.change(p);
    QVERIFY(f.engine->recheckOnResume());

    // A policy that goes away detaches the monitor.
    f.response->main.smartStatus->enabled = false;
    // The policy is withdrawn while the tunnel is still up. The monitor must stop and its handler
    // be released, so that later path changes no longer reach the engine.
    f.applyMain();
    QVERIFY(!f.path.started);
    QVERIFY(!f.path.handler);
}

void TestSmartStatusEngine::mainConfigHandOver()
{
    Fixture f;
    const QString offsetKey = QString::fromLatin1(SubscriptionCheck::kServerTimeOffsetKey);
    api::MainConfig main;
    // The server is 100 s ahead, which is the offset expected at the end of the test.
    main.serverTime = f.clock.nowSecs() + 100;
    f.engine->applyMainConfig(main, false); // no block: the engine stays off
    QVERIFY(!f.engine->policy());
    // While the engine is off the server time is not taken over either, so a stored offset shows
    // that a configuration was accepted.
    QVERIFY(!f.defaults.contains(offsetKey));
    main.smartStatus = enabledConfig();
    // The same configuration is offered twice, first as active and later as not active, so this
    // argument alone decides whether it is accepted.
    f.engine->applyMainConfig(main, true); // isActive: off as well
    QVERIFY(!f.engine->policy());
    QVERIFY(!f.defaults.contains(offsetKey));

    // A subscription check waiting for the reload asks again after a return to the foreground,
    // and ends with the next configuration, which also keeps the server's clock offset.
    f.subscription.retrySubVerify();
    // The check cannot finish by itself: it posts a request to reload the main configuration and
    // stays pending until one arrives.
    QCOMPARE(f.posted, QStringList{QString::fromLatin1(kSmartStatusReloadMain)});
    f.engine->onBackground();
    f.engine->onForeground();
    QCOMPARE(f.posted.size(), 2);
    f.engine->applyMainConfig(main, false);
    QVERIFY(f.engine->policy());
    QCOMPARE(f.defaults.intValue(offsetKey), std::optional<qint64>(100));
    QVERIFY(!f.subscription.isPending());
    // The check ends at 0, in the same call that delivers the configuration.
    QVERIFY(f.timeline.lines.contains(QStringLiteral("@0 sub_verify ok")));
    // The old time limit was replaced, not left running.
    f.runUntil(30000);
    // Thirty seconds later no time limit may have fired, neither the first one nor the one set on
    // return.
    QVERIFY(!f.timeline.lines.join(u'\n').contains(QStringLiteral("error timeout")));
}

// As in the resolver tests, a QCoreApplication without a GUI is enough: dialogs and toasts are
// only recorded here.
QTEST_GUILESS_MAIN(TestSmartStatusEngine)
#include "tst_smartstatusengine.moc"
