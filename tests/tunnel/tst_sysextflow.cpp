// Activation of the tunnel extension before a connect, the approval check, and the launch-time
// replacement of a differing installed copy (quietly, or through a reconnect with its messages),
// against the system-extension fake on a manual clock.
#include "runningtask.h"
#include "sysextflowharness.h"
#include "testing/fakesystemextensions.h"

#include <QtTest>

using namespace tunnel;
using namespace std::chrono_literals;
using Kind = SystemExtensionState::Kind;
using Outcome = platform::sysext::FakeSystemExtensions::Outcome;
using platform::netext::VPNStatus;
using platform::sysext::ExtensionProperties;

// The data tables below use these enums as columns, and QtTest stores and fetches columns by meta
// type. The declarations have to stand at global scope, outside the anonymous namespace, and ahead
// of the first addColumn that uses them.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Outcome)

namespace {

// Compared letter by letter with the message the manager posts, and also used as the tail of the
// longer text in the "blocked by policy" row. A change of wording therefore has to be made on both
// sides, and it moves two rows of the table at once.
const QString kApproval15 = QStringLiteral("Разрешите сетевое расширение «Velmora»: откройте настройки и включите "
                                           "переключатель напротив «Velmora», затем подключитесь снова.");
const QString kReboot = QStringLiteral("Для завершения установки расширения перезагрузите компьютер.");

// Takes the "object" entry of every recorded failure notice in order of arrival. A notice without
// that entry still adds an empty string, so the length of the result equals the number of notices
// and an unexpected one cannot vanish from a comparison.
QStringList failureTexts(const Harness &h)
{
    QStringList out;
    for (const QVariantMap &info : h.failures)
        out << info.value(QStringLiteral("object")).toString();
    return out;
}

} // namespace

// Each test builds its own FlowHarness, sets up the fake and the stored values, and only then
// creates the manager, so nothing carries over between tests. Checks that run to their end in one
// go use run or runTimed; those that must be observed halfway are held in a RunningVoidTask while
// the test moves the clock itself. Exact times matter only in the second group.
class TestSysextFlow : public QObject {
    Q_OBJECT

private slots:
    // The harness bundles version 42 by default, so a copy at 42 is current and one at 41 is
    // stale. The last column separates "already fine" from "made fine": both end in Active with a
    // true result, but only the second may issue an activation request.
    void ensureActive_data()
    {
        QTest::addColumn<QList<ExtensionProperties>>("installed");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("failureCode");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Kind>("state");
        QTest::addColumn<QString>("posted"); // also the failed state's message
        QTest::addColumn<int>("activations");

        const QList<ExtensionProperties> none;
        const QList<ExtensionProperties> current{FlowHarness::copy(QStringLiteral("42"))};
        const QList<ExtensionProperties> stale{FlowHarness::copy(QStringLiteral("41"))};
        // The outcome is Fail on purpose: a needless activation request would turn the result to
        // false, besides raising the request count above 0.
        QTest::newRow("current copy") << current << Outcome::Fail << 0 << true << Kind::Active << QString() << 0;
        QTest::newRow("nothing installed, completed")
            << none << Outcome::Complete << 0 << true << Kind::Active << QString() << 1;
        QTest::newRow("stale copy replaced")
            << stale << Outcome::Complete << 0 << true << Kind::Active << QString() << 1;
        QTest::newRow("approval") << none << Outcome::NeedsApproval << 0 << false << Kind::NeedsApproval << kApproval15
                                  << 1;
        QTest::newRow("reboot") << stale << Outcome::Reboot << 0 << false << Kind::NeedsReboot << kReboot << 1;
        // With an outcome of Fail the code picks the message. Code 10 gets a sentence of its own
        // followed by the whole approval text, code 8 the signature text, and code 1 has no
        // special text, so the plain "activation failed" comes through.
        QTest::newRow("blocked by policy") << none << Outcome::Fail << 10 << false << Kind::Failed
                                           << QStringLiteral("Расширение заблокировано системой. ") + kApproval15 << 1;
        QTest::newRow("signature")
            << none << Outcome::Fail << 8 << false << Kind::Failed
            << QStringLiteral("Расширение не прошло проверку подписи. Установите приложение из подписанного DMG.") << 1;
        QTest::newRow("other failure") << none << Outcome::Fail << 1 << false << Kind::Failed
                                       << QStringLiteral("activation failed") << 1;
    }
    // Runs one activation per row and checks it from four sides: the returned value, the sequence
    // of published states, the number of requests that reached the fake, and the notices posted to
    // the user.
    void ensureActive()
    {
        QFETCH(QList<ExtensionProperties>, installed);
        QFETCH(Outcome, outcome);
        QFETCH(int, failureCode);
        QFETCH(bool, result);
        QFETCH(Kind, state);
        QFETCH(QString, posted);
        QFETCH(int, activations);
        FlowHarness f;
        f.fake.installed = installed;
        f.fake.nextOutcome = outcome;
        f.fake.failure.code = failureCode;
        VPNManager &m = f.make();
        QList<Kind> published;
        // Connected after the manager exists, so only changes caused by the call below are
        // recorded. The handler reads the state back at the moment of the signal, which proves
        // that the new state is already stored when listeners are told.
        QObject::connect(&m, &VPNManager::systemExtensionStateChanged,
                         [&] { published << m.systemExtensionState().kind; });

        QCOMPARE(f.h.run(m.ensureSystemExtensionActive()), result);
        // Exactly two signals are expected in every row. Activating is published even when the
        // current copy makes a request unnecessary, so a listener sees it before Active there too.
        QCOMPARE(published, (QList<Kind>{Kind::Activating, state}));
        QCOMPARE(f.fake.activationRequests, activations);
        // An empty expectation means no notice at all. It has to become an empty list, because a
        // list holding one empty string would demand a notice with an empty text.
        QCOMPARE(failureTexts(f.h), posted.isEmpty() ? QStringList() : QStringList{posted});
        // Only Failed is checked for a message inside the state. For the approval and reboot rows
        // the text is checked as a posted notice alone.
        if (state == Kind::Failed) QCOMPARE(m.systemExtensionState().message, posted);
    }

    // Uses a bundle root in the harness's own directory, outside the required prefix, so the check
    // refuses by location. The zero property requests at the end prove the order: the system is
    // not even asked about installed copies before the location is accepted.
    void locationCheckComesFirst()
    {
        FlowHarness f;
        SystemExtensionEnvironment env;
        env.extensions = &f.fake;
        env.scheduler = &f.h.clock;
        env.bundleRoot = f.bundle.path();
        env.requiredLocationPrefix = QStringLiteral("/Applications/");
        // Replaces the harness's extension manager before make(), so that the VPN manager under
        // test is built on the one with the location rule.
        f.extensions = std::make_unique<SystemExtensionManager>(env);
        VPNManager &m = f.make();
        QVERIFY(!f.h.run(m.ensureSystemExtensionActive()));
        const QString text = QStringLiteral("Переместите приложение в папку «Программы» и запустите снова.");
        QCOMPARE(m.systemExtensionState(), SystemExtensionState::failed(text));
        QCOMPARE(failureTexts(f.h), QStringList{text});
        QCOMPARE(f.fake.propertiesRequests, 0);
    }

    // A connect goes no further than the extension check when it refuses.
    void connectStopsWhenExtensionRefuses()
    {
        FlowHarness f;
        f.fake.nextOutcome = Outcome::NeedsApproval;
        f.h.addProfile();
        VPNManager &m = f.make();
        f.h.run(m.connect(false));
        // The session exists because a profile was added, so an empty list of starts means that
        // the connect was stopped, not that there was nothing to start.
        QVERIFY(f.h.ne.onlySession()->starts.isEmpty());
        QCOMPARE(m.systemExtensionState().kind, Kind::NeedsApproval);
    }

    // Walks through the three answers of the refresh: false while the approval is pending, true on
    // the call that finds the copy approved, and false again afterwards. A true result marks the
    // change to Active, not the fact of being active.
    void refreshAfterApproval()
    {
        FlowHarness f;
        f.fake.nextOutcome = Outcome::NeedsApproval;
        VPNManager &m = f.make();
        QVERIFY(!f.h.run(m.ensureSystemExtensionActive()));
        QVERIFY(!f.h.run(m.refreshSystemExtensionState())); // not approved yet: the copy still waits
        QCOMPARE(m.systemExtensionState().kind, Kind::NeedsApproval);
        f.fake.approve();
        QVERIFY(f.h.run(m.refreshSystemExtensionState()));
        QCOMPARE(m.systemExtensionState().kind, Kind::Active);
        // In any other state nothing is asked.
        const int queries = f.fake.propertiesRequests;
        // The state was Active just before this call and the result is still false, so callers
        // that want to know whether the extension is active must read the state. The unchanged
        // request count shows that the call returns before any query.
        QVERIFY(!f.h.run(m.refreshSystemExtensionState()));
        QCOMPARE(f.fake.propertiesRequests, queries);
    }

    // ---- the launch check ------------------------------------------------------------------------

    void launchCheckStops_data()
    {
        // Each row takes away one condition for a replacement: an installed copy, a difference in
        // version, a known bundled version to compare with, or an attempt left for that version.
        QTest::addColumn<QList<ExtensionProperties>>("installed");
        QTest::addColumn<QString>("bundled");
        QTest::addColumn<qint64>("attempts");
        QTest::newRow("nothing installed") << QList<ExtensionProperties>{} << QStringLiteral("42") << qint64(0);
        QTest::newRow("same version") << QList<ExtensionProperties>{FlowHarness::copy(QStringLiteral("42"))}
                                      << QStringLiteral("42") << qint64(0);
        QTest::newRow("no bundled version")
            << QList<ExtensionProperties>{FlowHarness::copy(QStringLiteral("41"))} << QString() << qint64(0);
        QTest::newRow("two attempts made")
            << QList<ExtensionProperties>{FlowHarness::copy(QStringLiteral("41"))} << QStringLiteral("42") << qint64(2);
    }
    // A check that stops must leave no trace: no activation, no log line, no change of state and
    // no touch of the counter. Even the "same version" row keeps Unknown, because the launch check
    // does not publish Active for a copy it merely found in order.
    void launchCheckStops()
    {
        QFETCH(QList<ExtensionProperties>, installed);
        QFETCH(QString, bundled);
        QFETCH(qint64, attempts);
        FlowHarness f(bundled);
        f.fake.installed = installed;
        // Written only for a nonzero count, so that in the other rows the key is absent rather
        // than 0. The last comparison relies on that: it expects no value at all, which would
        // reveal a check that stores a counter before deciding to stop.
        if (attempts) f.h.standard.setInt(QStringLiteral("sysext.refreshAttempts.42"), attempts);
        VPNManager &m = f.make();
        f.h.runTimed(m.checkSystemExtensionUpdate());
        QCOMPARE(f.fake.activationRequests, 0);
        QVERIFY(f.h.logLines.isEmpty());
        QCOMPARE(m.systemExtensionState().kind, Kind::Unknown);
        QCOMPARE(f.h.standard.intValue(QStringLiteral("sysext.refreshAttempts.42")),
                 attempts ? std::optional<qint64>(attempts) : std::nullopt);
    }

    // VPN off: the counter goes up and the copy is replaced quietly; one line per outcome.
    void quietReplacement_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<Kind>("state");
        QTest::addColumn<QString>("line");
        QTest::newRow("completed") << Outcome::Complete << Kind::Active << QStringLiteral("app_update sysext quiet ok");
        QTest::newRow("approval") << Outcome::NeedsApproval << Kind::NeedsApproval
                                  << QStringLiteral("app_update sysext quiet approval");
        QTest::newRow("reboot") << Outcome::Reboot << Kind::NeedsReboot
                                << QStringLiteral("app_update sysext quiet reboot");
        QTest::newRow("failure") << Outcome::Fail << Kind::Failed << QStringLiteral("app_update sysext quiet fail");
    }
    // The fake's outcome decides the final state and the last word of the second log line;
    // everything before that is the same in all rows. The first line is written with both versions
    // and the VPN status, the second once the outcome is known.
    void quietReplacement()
    {
        QFETCH(Outcome, outcome);
        QFETCH(Kind, state);
        QFETCH(QString, line);
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.fake.nextOutcome = outcome;
        // With a profile present the check has no reason to wait for one. The session is never set
        // to connected, which is what makes this the quiet path.
        f.h.addProfile();
        VPNManager &m = f.make();
        f.h.runTimed(m.checkSystemExtensionUpdate());
        // The counter is 1 in the failure, approval and reboot rows as well, so it counts attempts
        // and not successes. Without this a copy that can never be replaced would be tried at
        // every launch.
        QCOMPARE(f.h.standard.intValue(QStringLiteral("sysext.refreshAttempts.42")), std::optional<qint64>(1));
        QCOMPARE(f.h.logLines, (QStringList{QStringLiteral("app_update sysext 41->42 vpn=off"), line}));
        QCOMPARE(m.systemExtensionState().kind, state);
        QVERIFY(f.h.failures.isEmpty()); // the launch check says nothing itself
        // One decision is expected in every row, even where the activation then fails: the
        // conflict between the installed 41 and the bundled 42 is answered with Replace.
        QCOMPARE(f.fake.decisions,
                 QList<platform::sysext::ReplacementAction>{platform::sysext::ReplacementAction::Replace});
    }

    // The counter allows two automatic replacements per bundled version, across launches.
    void attemptCounterAcrossLaunches()
    {
        // One harness serves all three rounds, so the stored counter and the fake survive while
        // each round builds a new manager, as a new launch would. Round one finds no counter and
        // leaves 1, round two leaves 2, and round three reads 2 and stops, which keeps the
        // requests at 2.
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.fake.nextOutcome = Outcome::Reboot; // the installed copy stays 41
        for (int launch = 0; launch < 3; ++launch) {
            VPNManager &m = f.make();
            f.h.runTimed(m.checkSystemExtensionUpdate());
        }
        QCOMPARE(f.fake.activationRequests, 2);
        QCOMPARE(f.h.standard.intValue(QStringLiteral("sysext.refreshAttempts.42")), std::optional<qint64>(2));
    }

    // Without a profile the check waits 3 s for one, then goes on with the state of that moment.
    void waitsAtMostThreeSecondsForTheProfile()
    {
        // No profile is added, so the wait runs its full length. At 2900 ms nothing has been
        // logged; at 3100 ms the 3 s are over, the check has finished, and its first line says
        // vpn=off because without a profile there is no tunnel that could be up.
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        VPNManager &m = f.make();
        RunningVoidTask task(m.checkSystemExtensionUpdate());
        f.h.advance(2900ms);
        QVERIFY(f.h.logLines.isEmpty());
        f.h.advance(200ms);
        QVERIFY(task.done());
        QCOMPARE(f.h.logLines.first(), QStringLiteral("app_update sysext 41->42 vpn=off"));
    }

    // VPN on: progress toast, health reset, reconnect (whose connect replaces the copy), success.
    void replacementWhileConnected_data()
    {
        QTest::addColumn<VPNStatus>("status");
        QTest::newRow("connected") << VPNStatus::Connected;
        QTest::newRow("connecting counts as on") << VPNStatus::Connecting;
    }
    // Follows the whole reconnect path: first the check is stopped halfway to look at the progress
    // display, then the clock moves on and the end state is compared.
    void replacementWhileConnected()
    {
        QFETCH(VPNStatus, status);
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.h.addProfile();
        VPNManager &m = f.make();
        // The status is set on the session directly and settle() lets the manager take it in. Were
        // the check started earlier, it could still see the VPN as off and take the quiet path.
        f.h.ne.onlySession()->setStatus(status);
        settle();
        QVERIFY(m.vpnViewModel()->tunnelManager());

        RunningVoidTask task(m.checkSystemExtensionUpdate());
        settle();
        // The clock has not moved since the check began, so it is still suspended in the
        // reconnect. The progress toast must be untimed, because a toast that ran out by itself
        // could leave the screen before the reconnect has ended.
        QVERIFY(m.isServerChangeInProgress());
        QVERIFY(f.overlays->toast());
        QCOMPARE(f.overlays->toast()->id, QStringLiteral("sysext_update"));
        QCOMPARE(f.overlays->toast()->style, ui::OverlayToastStyle::Progress);
        QVERIFY(!f.overlays->toast()->isTimed());
        QVERIFY(f.overlays->toast()->haptic);
        f.h.advance(3000ms);
        QVERIFY(task.done());
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        // Nothing in this test asks for an activation directly. The version went from 41 to 42
        // through the extension check of the connect that the reconnect performs.
        QCOMPARE(f.fake.installed.first().bundleVersion, QStringLiteral("42"));
        QCOMPARE(f.h.logLines, (QStringList{QStringLiteral("app_update sysext 41->42 vpn=on"),
                                            QStringLiteral("app_update sysext reconnect ok")}));
        // The tunnel went down inside the reconnect, which resets the health as well.
        QCOMPARE(f.engine.calls, (QStringList{QStringLiteral("reset:server_change"),
                                              QStringLiteral("reset:tunnel_down"), QStringLiteral("finished:1")}));
        QVERIFY(!m.isServerChangeInProgress());
        // The success toast came after the progress toast, which is gone for good.
        QCOMPARE(f.toasts.size(), 2);
        QCOMPARE(f.toasts.last().text, QStringLiteral("Обновление применено"));
        QCOMPARE(f.toasts.last().style, ui::OverlayToastStyle::Success);
        QVERIFY(f.toasts.last().haptic);
        // Looks for the progress toast both on display and set aside, since one left waiting
        // behind the success toast could return after it. The success toast itself may be visible
        // or already gone at this point, so the next line accepts either.
        QVERIFY(!f.overlays->suspendedProgressToast());
        QVERIFY(!f.overlays->toast() || f.overlays->toast()->id != QStringLiteral("sysext_update"));
    }

    // The connect inside the reconnect stops at the extension: the wait ends on that state, no
    // dialog, the connect's own message stands.
    void reconnectEndsInExtensionState_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("line");
        QTest::newRow("approval") << Outcome::NeedsApproval
                                  << QStringLiteral("app_update sysext reconnect fail needsApproval");
        QTest::newRow("reboot") << Outcome::Reboot << QStringLiteral("app_update sysext reconnect fail needsReboot");
        QTest::newRow("failure") << Outcome::Fail
                                 << QStringLiteral("app_update sysext reconnect fail failed(\"activation failed\")");
    }
    // The session was put into Connected without a connect, so the outcome set on the fake is
    // still unused when the reconnect begins, and it is the connect inside it that meets the
    // refusal. The log line names the state reached, and for a failure also its message in quotes.
    void reconnectEndsInExtensionState()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, line);
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.fake.nextOutcome = outcome;
        f.h.addProfile();
        VPNManager &m = f.make();
        f.h.ne.onlySession()->setStatus(VPNStatus::Connected);
        settle();
        RunningVoidTask task(m.checkSystemExtensionUpdate());
        f.h.advance(1000ms);
        QVERIFY(task.done()); // long before the 12 s
        QCOMPARE(f.h.logLines.last(), line);
        QVERIFY(!f.overlays->dialog());
        // Exactly one notice: the connect posts its own, and the update must not add a second for
        // the same cause.
        QCOMPARE(f.h.failures.size(), 1);
        QCOMPARE(f.engine.calls.last(), QStringLiteral("finished:0"));
        QVERIFY(!f.overlays->toast());
    }

    // The reconnect inside the update cannot take the tunnel down within its wait: it starts
    // nothing, and the update's dialog is the only message (no failed-connect notice, no success).
    void updateReconnectThatCannotTakeTheTunnelDown()
    {
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.h.addProfile();
        VPNManager &m = f.make();
        auto session = f.h.ne.onlySession();
        session->setStatus(VPNStatus::Connected);
        settle();
        // Switched off only after the session is up, so that from here on a request to stop leaves
        // it connected.
        session->autoDisconnect = false;
        const int starts = session->starts.size();
        RunningVoidTask task(m.checkSystemExtensionUpdate());
        // At 2800 ms the reconnect is still waiting for the tunnel to go down; at 3200 ms its 3 s
        // have passed and the check has ended. The log line reads "timeout" as in the 12 s case,
        // so only the time tells the two apart.
        f.h.advance(2800ms);
        QVERIFY(!task.done());
        f.h.advance(400ms); // the 3 s wait of the reconnect, not the 12 s of the update
        QVERIFY(task.done());
        QCOMPARE(session->starts.size(), starts); // nothing started
        QVERIFY(f.h.failures.isEmpty());
        QCOMPARE(f.h.logLines.last(), QStringLiteral("app_update sysext reconnect fail timeout"));
        QVERIFY(f.overlays->dialog());
        QCOMPARE(f.overlays->dialog()->id, QStringLiteral("sysext_update_reconnect_failed"));
        QCOMPARE(f.engine.calls.last(), QStringLiteral("finished:0"));
        // Searches every toast shown during the test instead of the current one, because a success
        // toast that had appeared briefly would no longer be on display.
        for (const ui::OverlayToast &toast : f.toasts)
            QVERIFY(toast.text != QStringLiteral("Обновление применено"));
        QVERIFY(!f.overlays->toast());
    }

    // Back to connected, but the copy was not replaced (the connect's extension check let it
    // through without an activation): no success toast, and no dialog either.
    void updateReconnectedWithoutReplacement()
    {
        // Builds the manager by hand because one hook of the environment has to be exchanged
        // before construction. The engine needs the pointer to the new manager too, so both
        // assignments belong together.
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.h.addProfile();
        auto env = f.environment();
        // Answers true without asking the fake for anything, so the connect goes ahead while the
        // installed copy stays at 41.
        env.ensureSystemExtensionActive = []() -> QCoro::Task<bool> { co_return true; };
        f.h.manager = std::make_unique<VPNManager>(env);
        f.engine.manager = f.h.manager.get();
        VPNManager &m = *f.h.manager;
        settle();
        f.h.ne.onlySession()->setStatus(VPNStatus::Connected);
        settle();
        RunningVoidTask task(m.checkSystemExtensionUpdate());
        f.h.advance(3000ms);
        QVERIFY(task.done());
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QCOMPARE(f.fake.installed.first().bundleVersion, QStringLiteral("41"));
        QCOMPARE(f.h.logLines.last(), QStringLiteral("app_update sysext reconnect ok, copy not replaced (41)"));
        QCOMPARE(f.toasts.size(), 1); // the progress toast only
        QVERIFY(!f.overlays->toast());
        QVERIFY(!f.overlays->dialog());
        // The engine is told of success although the version is old: its flag reports whether the
        // tunnel came back, not whether the copy was replaced.
        QCOMPARE(f.engine.calls.last(), QStringLiteral("finished:1"));
    }

    // Neither connected nor a final extension state after 12 s: the retry dialog, whose first
    // button starts a user connect.
    void reconnectTimesOut()
    {
        FlowHarness f;
        f.fake.installed = {FlowHarness::copy(QStringLiteral("41"))};
        f.h.addProfile();
        VPNManager &m = f.make();
        auto session = f.h.ne.onlySession();
        session->setStatus(VPNStatus::Connected);
        settle();
        // From here a start is accepted but does not lead to Connected. The reconnect gets past
        // its stop and then waits for a connection that does not come.
        session->autoConnect = false;
        RunningVoidTask task(m.checkSystemExtensionUpdate());
        // At 11.5 s the check is still waiting and at 12.5 s it has given up, which encloses the
        // 12 s limit.
        f.h.advance(11500ms);
        QVERIFY(!task.done());
        f.h.advance(1000ms);
        QVERIFY(task.done());
        QCOMPARE(f.h.logLines.last(), QStringLiteral("app_update sysext reconnect fail timeout"));
        QVERIFY(f.overlays->dialog());
        QCOMPARE(f.overlays->dialog()->id, QStringLiteral("sysext_update_reconnect_failed"));
        QCOMPARE(f.engine.calls.last(), QStringLiteral("finished:0"));
        QVERIFY(!f.overlays->toast());

        // Counted after the failed reconnect, whose own start is already in the list. The button
        // must add exactly one more, and the session is allowed to connect again before the button
        // is pressed.
        const int starts = session->starts.size();
        session->autoConnect = true;
        f.overlays->dialog()->buttons.first().action();
        f.h.advance(500ms);
        QCOMPARE(session->starts.size(), starts + 1);
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
    }
};

// Runs with a core application only, so the overlay objects used here have to work without a GUI.
// The moc output is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSysextFlow)
#include "tst_sysextflow.moc"
