/*
 * Drives the onboarding screen through its inputs, namely buttons, keys, drags, scrolling and
 * plain waiting, and checks the page, the signals and the reports that result. A move changes page
 * and progress at once, whereas the settled page follows 0.4 s after the newest move, so many
 * cases look at both sides of that delay. Time passes only through advance(), which also fires the
 * idle and finishing timers. Each test gets a new fixture, screen and report spy, and must leave
 * no timer pending once its screen is gone.
 */
#include "onboarding/onboardingscreen.h"
#include "onboardingfixture.h"
#include "testing/manualclock.h"

#include <QTest>

using onboarding::OnboardingFlow;
using onboarding::OnboardingScreen;
using namespace std::chrono_literals;

namespace {
using Event = ReportSpy::Event;
}

class TestOnboardingScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<OnboardingFixture> m_fixture;
    // This and m_store point into m_fixture and are valid only as long as it lives.
    platform::ManualClock *m_clock = nullptr;
    platform::KeyValueStore *m_store = nullptr;
    // Declared after m_fixture, so that it is also destroyed before the clock it runs on.
    std::unique_ptr<OnboardingScreen> m_screen;
    std::unique_ptr<ReportSpy> m_reports;

    OnboardingScreen &screen() { return *m_screen; }
    void advance(platform::Duration d) { m_clock->advance(d); }
    QList<Event> events() { return m_reports->events(); }
    // Settles after a move.
    void settle() { advance(400ms); }

private slots:
    void init()
    {
        m_fixture = std::make_unique<OnboardingFixture>();
        m_clock = &m_fixture->clock;
        m_store = &m_fixture->store;
        // Both arguments get the same manual clock, so a single advance() moves everything the
        // screen times.
        m_screen = std::make_unique<OnboardingScreen>(m_clock, m_clock);
        m_reports = std::make_unique<ReportSpy>();
    }
    void cleanup()
    {
        // The order matters: the screen goes first and takes its timers along, the count is read
        // while the clock still exists, and the fixture goes last.
        m_screen.reset();
        m_reports.reset();
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
        m_fixture.reset();
    }

    void appearingReportsThePageOnce()
    {
        QSignalSpy shown(&screen(), &OnboardingScreen::shown);
        screen().appeared();
        screen().appeared();
        // The signal is sent on every appearance, but the page report only once.
        QCOMPARE(shown.count(), 2);
        QCOMPARE(events(), (QList<Event>{{{"index", "0"}}}));
    }

    // Return walks forward and finishes on the last page; presses after that only count.
    void primaryActionToTheEnd()
    {
        QSignalSpy finished(&screen(), &OnboardingScreen::finished);
        screen().appeared();
        screen().primaryAction();
        QCOMPARE(screen().page(), 1);
        QCOMPARE(screen().progress(), 1.0);
        // The page has turned, yet the settled page stays behind until the 0.4 s are over.
        QCOMPARE(screen().settledPage(), 0);
        settle();
        QCOMPARE(screen().settledPage(), 1);
        screen().primaryAction();
        settle();
        QVERIFY(screen().isLast());
        // Puts the showing 7 s before the last press. The report gives exactly 7000, not 7032,
        // because the duration is taken at the press and not when finished() is emitted 32 ms
        // later.
        m_store->setDouble(QString::fromLatin1(OnboardingFlow::kShownAtKey),
                           double(m_clock->now().toMSecsSinceEpoch()) - 7000);
        screen().primaryAction();
        QVERIFY(screen().finishing());
        QVERIFY(OnboardingFlow::completedThisLaunch());
        advance(31ms);
        QCOMPARE(finished.count(), 0);
        advance(1ms);
        QCOMPARE(finished.count(), 1);
        // Read after finishing, to show that both later presses are still counted as interaction
        // although they no longer do anything else.
        const int nonce = screen().interactionNonce();
        screen().primaryAction();
        screen().skipAction();
        advance(100ms);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(screen().interactionNonce(), nonce + 2);
        QCOMPARE(
            events(),
            (QList<Event>{
                {{"index", "0"}}, {{"index", "1"}}, {{"index", "2"}}, {{"last_index", "2"}, {"duration_ms", "7000"}}}));
    }

    void arrowKeys_data()
    {
        QTest::addColumn<int>("startPage");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("page");
        QTest::newRow("right on the first") << 0 << true << true << 1;
        QTest::newRow("right on the last") << 2 << true << false << 2;
        QTest::newRow("left on the first") << 0 << false << false << 0;
        QTest::newRow("left on the second") << 1 << false << true << 0;
    }
    void arrowKeys()
    {
        QFETCH(int, startPage);
        QFETCH(bool, right);
        QFETCH(bool, handled);
        QFETCH(int, page);
        for (int i = 0; i < startPage; ++i)
            screen().nextPageKey();
        settle();
        // The moves to the start page have already raised the counter, so the test compares with
        // its value from here.
        const int nonce = screen().interactionNonce();
        // At an edge the key is returned as unhandled, but it still counts as an interaction.
        QCOMPARE(right ? screen().nextPageKey() : screen().previousPageKey(), handled);
        QCOMPARE(screen().page(), page);
        QCOMPARE(screen().interactionNonce(), nonce + 1);
        // Unlike the primary action, the right arrow on the last page does not finish the
        // onboarding.
        QVERIFY(!screen().finishing());
    }

    // Skip reports the settled page, even when the page is already moving on.
    void skipReportsTheSettledPage()
    {
        QSignalSpy finished(&screen(), &OnboardingScreen::finished);
        screen().nextPageKey();
        settle();
        screen().primaryAction();
        // Half of the settling time: page() is already 2 while the settled page is still 1, which
        // is the value reported below.
        advance(200ms);
        QCOMPARE(screen().page(), 2);
        screen().skipAction();
        // The second press neither finishes again nor sends another report.
        screen().skipAction();
        advance(32ms);
        QCOMPARE(finished.count(), 1);
        const auto last = events().last();
        QCOMPARE(last.value("from"), QStringLiteral("1"));
        // No showing was stored in this test, so the duration is 0.
        QCOMPARE(last.value("duration_ms"), QStringLiteral("0"));
    }

    // Two moves within 0.4 s settle once, on the second page, 0.4 s after the second move.
    void settleTakesTheNewestMove()
    {
        QSignalSpy settled(&screen(), &OnboardingScreen::settledPageChanged);
        screen().nextPageKey();
        advance(200ms);
        screen().nextPageKey();
        // This is 599 ms after the first move. Its own settling at 400 ms would have been seen, so
        // the second move must have replaced it.
        advance(399ms);
        QCOMPARE(settled.count(), 0);
        advance(1ms);
        QCOMPARE(settled.count(), 1);
        QCOMPARE(screen().settledPage(), 2);
    }

    void dragging()
    {
        screen().appeared();
        // Pulling right on the first page is damped, progress stays 0; release snaps back.
        screen().dragChanged(100, 400);
        QVERIFY(screen().isDragging());
        // There is no page on that side, so 100 is damped to 35.
        QCOMPARE(screen().drag(), 35.0);
        QCOMPARE(screen().progress(), 0.0);
        screen().dragEnded(100, 400);
        QVERIFY(!screen().isDragging());
        QCOMPARE(screen().drag(), 0.0);
        QCOMPARE(screen().page(), 0);

        // A drag past the snap distance turns the page; progress follows the finger.
        screen().dragChanged(-200, 400);
        // 200 of 400 points is half a page.
        QCOMPARE(screen().progress(), 0.5);
        // A settle that finds a drag in progress writes nothing.
        settle();
        QCOMPARE(screen().settledPage(), 0);
        screen().dragEnded(-200, 400);
        QCOMPARE(screen().page(), 1);
        QCOMPARE(screen().progress(), 1.0);
        settle();
        QCOMPARE(screen().settledPage(), 1);

        // A cancelled drag snaps back to its page.
        screen().dragChanged(-300, 400);
        // A release at -200 turned the page above; cancelling at -300 does not, so the distance
        // plays no part here.
        screen().dragCancelled();
        QVERIFY(!screen().isDragging());
        QCOMPARE(screen().progress(), 1.0);
        QCOMPARE(screen().page(), 1);

        // No width: nothing is written.
        screen().dragChanged(-300, 0);
        QVERIFY(!screen().isDragging());
    }

    void scrollSwipes()
    {
        screen().scrolled(-30, Qt::ScrollBegin);
        QCOMPARE(screen().page(), 0);
        // -30 and -18 add up to the 48 points that turn a page.
        screen().scrolled(-18, Qt::ScrollUpdate);
        QCOMPARE(screen().page(), 1);
        // Still the same swipe, so neither this distance nor the momentum after it turns another
        // page.
        screen().scrolled(-100, Qt::ScrollUpdate);
        screen().scrolled(-100, Qt::ScrollMomentum);
        QCOMPARE(screen().page(), 1);
        // Longer than the 0.6 s pause that separates swipes, so the next event starts a new one
        // even without a phase.
        advance(700ms);
        screen().scrolled(50, Qt::NoScrollPhase);
        QCOMPARE(screen().page(), 0);
        settle();
        QCOMPARE(screen().settledPage(), 0);
    }

    // Untouched, the button pulses after 9 s and the page turns after 25 s, up to the end.
    void idleAdvanceToTheEnd()
    {
        QSignalSpy finished(&screen(), &OnboardingScreen::finished);
        screen().appeared();
        advance(9s);
        QCOMPARE(screen().ctaNudge(), 1);
        // Together with the 9 s above this stops 1 ms before the 25 s.
        advance(16s - 1ms);
        QCOMPARE(screen().page(), 0);
        advance(1ms);
        QCOMPARE(screen().page(), 1);
        settle();
        advance(25s);
        QCOMPARE(screen().page(), 2);
        settle();
        advance(25s);
        QVERIFY(screen().finishing());
        advance(32ms);
        QCOMPARE(finished.count(), 1);
        // The wait starts anew on each page, and each of the three waits pulsed once.
        QCOMPARE(screen().ctaNudge(), 3);
        // Each automatic turn reports the page it leaves before the one it reaches, and the
        // automatic finish reports its page before the completion.
        QCOMPARE(events(), (QList<Event>{{{"index", "0"}},
                                         {{"from", "0"}},
                                         {{"index", "1"}},
                                         {{"from", "1"}},
                                         {{"index", "2"}},
                                         {{"from", "2"}},
                                         {{"last_index", "2"}, {"duration_ms", "0"}}}));
    }

    void idleRestartsOnInteraction()
    {
        screen().setReduceMotion(true);
        screen().appeared();
        // Well past the 9 s of the pulse, so the count of 1 below comes from the tap alone.
        advance(20s);
        screen().demoTapped();
        // A demo tap pulses at once, whatever the motion setting.
        QCOMPARE(screen().ctaNudge(), 1);
        // 44 s after appearing, but only 24 s after the tap: without the restart the page would
        // have turned long ago.
        advance(24s);
        QCOMPARE(screen().page(), 0);
        advance(1s);
        QCOMPARE(screen().page(), 1);
        // With reduced motion the idle timer never pulses.
        QCOMPARE(screen().ctaNudge(), 1);
    }

    void heldDragBlocksTheAdvance()
    {
        screen().appeared();
        screen().dragChanged(-20, 400);
        // Longer than the 25 s after which an untouched page turns.
        advance(30s);
        QCOMPARE(screen().page(), 0);
        screen().dragCancelled();
    }
};

// The screen is driven by method calls without a window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestOnboardingScreen)
#include "tst_onboardingscreen.moc"
