/*
 * Runs BypassProbe against scripted lookup, resolve and probe callbacks on a manual clock, and
 * checks the verdict together with the recorded calls. A Script holds the answers and builds the
 * probe. runProbe starts the coroutine, then alternates event processing with 1 ms clock steps
 * until a result arrives. The cases follow the stages in order: target and time checks, interface
 * lookup, then either names dialled directly or a resolver stage followed by pinned addresses. The
 * clock moves only when a test moves it, so delays and deadlines are reproducible.
 */
#include "health/bypassprobe.h"
#include "platform/tasks/cancellation.h"
#include "testing/manualclock.h"

#include <QtTest>

using namespace health;
using platform::ManualClock;
using Interface = platform::physpath::NetInterface;

namespace {

const Interface kWifi{QStringLiteral("wlan0"), 3, platform::physpath::InterfaceType::Wifi};

// Scripted collaborators: every call is recorded; an answer is given after a delay on the manual
// clock (or never, when the script has none and the caller cancels).
struct Script {
    ManualClock clock;
    // Resetting this makes lookup answer that no interface of the wanted kind exists.
    std::optional<Interface> interface = kWifi;
    // host or address -> result and delay
    QMap<QString, std::pair<BypassProbeResult, int>> probes;
    // Keyed by host name. A host without an entry fails at once, with no delay.
    QMap<QString, std::pair<ScopedResolveResult, int>> resolves;
    QStringList calls;
    // Limits are kept in call order, so a test can check the time given to a lookup apart from the
    // time given to a connection.
    QList<qint64> probeLimits;
    QList<qint64> resolveLimits;
    int lookups = 0;

    // A delay of 0 returns without sleeping, so unscripted answers need no clock step. Cancelling
    // the token ends a longer sleep early, which is why the callers look at the token again
    // afterwards.
    QCoro::Task<void> delay(int ms, platform::CancellationToken token)
    {
        if (ms > 0) co_await platform::sleepFor(platform::Duration(ms), token, clock);
    }

    // The callbacks capture this, so the Script must stay in place and outlive the probe made from
    // it.
    BypassProbe make()
    {
        BypassProbe::Deps deps;
        deps.clock = &clock;
        deps.lookup = [this](ProbeInterfaceKind, qint64,
                             platform::CancellationToken) -> QCoro::Task<std::optional<Interface>> {
            ++lookups;
            co_return interface;
        };
        // Parameters are taken by value because the coroutine suspends in delay: its frame then
        // owns them. The limit is only recorded, not enforced, so a script can answer later than
        // it was allowed.
        deps.resolve = [this](QString host, QStringList resolvers, Interface, qint64 limit,
                              platform::CancellationToken token) -> QCoro::Task<ScopedResolveResult> {
            calls << QStringLiteral("resolve %1 [%2]").arg(host, resolvers.join(','));
            resolveLimits << limit;
            const auto answer = resolves.value(host, {ScopedResolveResult::failed(), 0});
            co_await delay(answer.second, token);
            // A cancelled lookup reports failure even when the script holds an address, so a late
            // answer cannot pass for a real one.
            co_return token.isCancelled() ? ScopedResolveResult::failed() : answer.first;
        };
        deps.probe = [this](QString host, BypassTarget target, Interface, qint64 limit,
                            platform::CancellationToken token) -> QCoro::Task<BypassProbeResult> {
            calls << QStringLiteral("probe %1 as %2").arg(host, target.host);
            probeLimits << limit;
            const auto answer = probes.value(host, {BypassProbeResult::Dead, 0});
            co_await delay(answer.second, token);
            co_return token.isCancelled() ? BypassProbeResult::Dead : answer.first;
        };
        return BypassProbe(deps);
    }
};

const QList<QUrl> kTargets{QUrl("https://a.example/x"), QUrl("https://b.example/y")};

// Runs the probe, advancing the manual clock in small steps until it answers.
BypassProbeResult runProbe(Script &s, QList<QUrl> urls, qint64 timeoutMs, QStringList dns,
                           QMap<QString, QStringList> pins, platform::CancellationToken token = {})
{
    // The runner captures these locals by reference and its task is not awaited here; the loop
    // below drives it to its end.
    BypassProbe probe = s.make();
    std::optional<BypassProbeResult> out;
    auto runner = [&]() -> QCoro::Task<> {
        out = co_await probe.run(urls, timeoutMs, dns, pins, ProbeInterfaceKind::Wifi, token);
    };
    runner();
    // At most 10000 steps of 1 ms, so 10 s of manual time, well above the 3000 ms limit used in
    // the cases. The clock is not advanced once an answer is there, so its reading afterwards
    // shows when the probe ended.
    for (int i = 0; i < 10000 && !out; ++i) {
        QCoreApplication::processEvents();
        if (!out) s.clock.advance(platform::Duration(1));
    }
    return out.value_or(BypassProbeResult(-1));
}

} // namespace

class TestBypassProbe : public QObject {
    Q_OBJECT
private slots:
    void workedExample()
    {
        Script s;
        s.resolves["a.example"] = {ScopedResolveResult::failed(), 10};
        s.resolves["b.example"] = {ScopedResolveResult::failed(), 20};
        s.probes["10.0.0.1"] = {BypassProbeResult::Dead, 5};
        s.probes["10.0.0.2"] = {BypassProbeResult::Alive, 5};
        const QMap<QString, QStringList> pins{{"a.example", {"10.0.0.1", "10.0.0.2"}}};
        QCOMPARE(runProbe(s, kTargets, 3000, {"1.1.1.1", "resolver.example"}, pins), BypassProbeResult::Alive);
        QCOMPARE(s.calls, (QStringList{"resolve a.example [1.1.1.1]", "resolve b.example [1.1.1.1]",
                                       "probe 10.0.0.1 as a.example", "probe 10.0.0.2 as a.example"}));

        // Had the second pinned address been dead too, the verdict is dead over three outcomes.
        Script t;
        t.probes["10.0.0.2"] = {BypassProbeResult::Dead, 5};
        QCOMPARE(runProbe(t, kTargets, 3000, {"1.1.1.1", "resolver.example"}, pins), BypassProbeResult::Dead);
    }

    void noTargetOrNoTimeGivesDeadWithoutLookup_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<qint64>("timeoutMs");
        QTest::newRow("no host") << QList<QUrl>{QUrl("file:///x")} << qint64(3000);
        // 70000 is above 65535, the highest port, so no target can be made from this URL.
        QTest::newRow("port too large") << QList<QUrl>{QUrl("https://a.example:70000/")} << qint64(3000);
        QTest::newRow("zero limit") << kTargets << qint64(0);
    }
    void noTargetOrNoTimeGivesDeadWithoutLookup()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(qint64, timeoutMs);
        Script s;
        QCOMPARE(runProbe(s, urls, timeoutMs, {}, {}), BypassProbeResult::Dead);
        // Zero lookups shows that the probe decides before it asks for an interface.
        QCOMPARE(s.lookups, 0);
    }

    void noInterfaceOfTheKind()
    {
        Script s;
        s.interface.reset();
        QCOMPARE(runProbe(s, kTargets, 3000, {}, {}), BypassProbeResult::IfaceUnavailable);
        QVERIFY(s.calls.isEmpty());
    }

    void withoutResolversOnlyNamesAreTriedAndPinsIgnored()
    {
        Script s;
        // a.example has no script and is dead at once, so the verdict has to wait for the answer
        // of b.example at 30 ms.
        s.probes["b.example"] = {BypassProbeResult::Alive, 30};
        QCOMPARE(runProbe(s, kTargets, 3000, {}, {{"a.example", {"10.0.0.1"}}}), BypassProbeResult::Alive);
        QCOMPARE(s.calls, (QStringList{"probe a.example as a.example", "probe b.example as b.example"}));
    }

    void resolvedAddressIsProbedWithTheHostAsName()
    {
        Script s;
        s.resolves["a.example"] = {ScopedResolveResult::found({"192.0.2.5", "192.0.2.6"}), 5};
        s.probes["192.0.2.5"] = {BypassProbeResult::Alive, 5};
        QCOMPARE(runProbe(s, {QUrl("https://a.example/")}, 3000, {"1.1.1.1"}, {}), BypassProbeResult::Alive);
        QCOMPARE(s.calls, (QStringList{"resolve a.example [1.1.1.1]", "probe 192.0.2.5 as a.example"}));
        // Half of the 3000 ms limit goes to the lookup.
        QCOMPARE(s.resolveLimits, QList<qint64>{1500});
        // The connection gets the full limit again.
        QCOMPARE(s.probeLimits, QList<qint64>{3000});
    }

    // The budget is half the limit in whole milliseconds, capped by the time remaining and never
    // below zero: 5 / 2 gives 2, 700 remaining is less than 1500 and gives 700, and -5 gives 0.
    void resolveBudgets_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<qint64>("timeoutMs");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("3 gives 1") << qint64(10000) << qint64(3) << qint64(1);
        QTest::newRow("5 gives 2") << qint64(10000) << qint64(5) << qint64(2);
        QTest::newRow("3000 gives 1500") << qint64(10000) << qint64(3000) << qint64(1500);
        QTest::newRow("little left") << qint64(700) << qint64(3000) << qint64(700);
        QTest::newRow("past the deadline") << qint64(-5) << qint64(3000) << qint64(0);
    }
    void resolveBudgets()
    {
        QFETCH(qint64, remaining);
        QFETCH(qint64, timeoutMs);
        QFETCH(qint64, budget);
        QCOMPARE(BypassProbe::resolveBudget(remaining, timeoutMs), budget);
    }

    // "bad" is no address, so the resolver list is empty, yet the lookups are still made and the
    // pinned stage still follows. The pin that is not an address is skipped without a call. The
    // failed lookups count as dead, so one unavailable outcome among them leaves the verdict dead.
    void pinnedJobs()
    {
        Script s;
        s.probes["10.0.0.9"] = {BypassProbeResult::IfaceUnavailable, 5};
        const QMap<QString, QStringList> pins{
            {"a.example", {"not-an-address", "10.0.0.9", "10.0.0.10"}},
            {"B.example", {"10.0.0.11"}}, // keys are matched exactly, in lower case
        };
        QCOMPARE(runProbe(s, kTargets, 3000, {"bad"}, pins), BypassProbeResult::Dead);
        // The unavailable interface ends the pinned job at once; the next address is not tried.
        QCOMPARE(s.calls, (QStringList{"resolve a.example []", "resolve b.example []", "probe 10.0.0.9 as a.example"}));
    }

    // The verdict is unavailable only when both outcomes are; a single dead one outweighs it.
    void verdictOverOutcomes_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("verdict");
        const int dead = int(BypassProbeResult::Dead);
        const int unavailable = int(BypassProbeResult::IfaceUnavailable);
        QTest::newRow("unavailable and dead") << unavailable << dead << dead;
        QTest::newRow("both unavailable") << unavailable << unavailable << unavailable;
    }
    void verdictOverOutcomes()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, verdict);
        Script s;
        s.probes["a.example"] = {BypassProbeResult(a), 3};
        s.probes["b.example"] = {BypassProbeResult(b), 4};
        QCOMPARE(int(runProbe(s, kTargets, 3000, {}, {})), verdict);
    }

    void resolverStageUsingUpTheDeadlineSkipsThePinnedStage()
    {
        Script s;
        // Both lookups run past the whole budget of 100 + 1000 ms.
        s.resolves["a.example"] = {ScopedResolveResult::ifaceUnavailable(), 1200};
        s.resolves["b.example"] = {ScopedResolveResult::ifaceUnavailable(), 1200};
        QCOMPARE(runProbe(s, kTargets, 100, {"1.1.1.1"}, {{"a.example", {"10.0.0.1"}}}),
                 BypassProbeResult::IfaceUnavailable);
        QVERIFY(!s.calls.join(' ').contains("probe"));
    }

    void firstAliveCancelsTheRestOfItsStage()
    {
        Script s;
        s.probes["a.example"] = {BypassProbeResult::Alive, 10};
        s.probes["b.example"] = {BypassProbeResult::Dead, 2000};
        // The alive answer is due at 10 ms and the other at 2000 ms. runProbe stops the clock at
        // the verdict, so the check below measures how long the probe waited, counted from a start
        // reading of one hour.
        QCOMPARE(runProbe(s, kTargets, 3000, {}, {}), BypassProbeResult::Alive);
        // The slow probe was cancelled long before its answer was due.
        QVERIFY(s.clock.continuous() < std::chrono::hours(1) + std::chrono::milliseconds(100));
    }

    // Driven by hand because the cancel has to fall in the middle: 10 ms into an answer due at 500
    // ms. The clock does not move after that, so the result can only come from the cancellation,
    // not from the scripted alive answer.
    void cancellationEndsTheJobsAsDead()
    {
        Script s;
        s.probes["a.example"] = {BypassProbeResult::Alive, 500};
        platform::CancellationSource source;
        BypassProbe probe = s.make();
        std::optional<BypassProbeResult> out;
        auto runner = [&]() -> QCoro::Task<> {
            out = co_await probe.run(kTargets, 3000, {}, {}, ProbeInterfaceKind::Wifi, source.token());
        };
        runner();
        s.clock.advance(platform::Duration(10));
        source.cancel();
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, BypassProbeResult::Dead);
    }
};

QTEST_GUILESS_MAIN(TestBypassProbe)
#include "tst_bypassprobe.moc"
