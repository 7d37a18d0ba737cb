#include "diagnostics/analyticsmanager.h"
#include "onboarding/chatdemo.h"
#include "onboarding/herodemo.h"
#include "onboarding/sorterdemo.h"
#include "platform/clock/clock.h"
#include "testing/manualclock.h"

#include <QSignalSpy>
#include <QTest>

using namespace onboarding;
using namespace std::chrono_literals;
using Phase = HeroDemo::Phase;
using Caption = HeroDemo::Caption;

namespace {
QList<double> numbers(const QVariantList &list)
{
    QList<double> out;
    for (const QVariant &v : list)
        out << v.toDouble();
    return out;
}
} // namespace

class TestOnboardingDemos : public QObject {
    Q_OBJECT

    platform::ManualClock m_clock;
    void advance(platform::Duration d) { m_clock.advance(d); }

private slots:
    void cleanup() { QCOMPARE(m_clock.pendingTimers(), std::size_t(0)); }

    // The automatic demo: two passes of off, connecting and on, then it rests on.
    void heroAutomaticDemo()
    {
        HeroDemo demo(&m_clock, &m_clock);
        demo.setActive(true);
        demo.start();
        struct Step {
            platform::Duration at;
            Phase phase;
            Caption caption;
        };
        const QList<Step> timeline{{0ms, Phase::Off, Caption::Off},
                                   {900ms, Phase::Connecting, Caption::Connecting},
                                   {2100ms, Phase::On, Caption::On},
                                   {4700ms, Phase::Off, Caption::Off},
                                   {6200ms, Phase::Connecting, Caption::Connecting},
                                   {7400ms, Phase::On, Caption::On},
                                   {10000ms, Phase::On, Caption::Rest},
                                   {30000ms, Phase::On, Caption::Rest}};
        platform::Duration now{0};
        for (const Step &step : timeline) {
            advance(step.at - now);
            now = step.at;
            QCOMPARE(demo.phase(), step.phase);
            QCOMPARE(demo.caption(), step.caption);
        }
        QVERIFY(demo.restReached());

        // Leaving the page resets it; coming back starts over with 0.9 s of off.
        demo.setActive(false);
        QCOMPARE(demo.phase(), Phase::Off);
        QVERIFY(!demo.restReached());
        demo.setActive(true);
        advance(899ms);
        QCOMPARE(demo.phase(), Phase::Off);
        advance(1ms);
        QCOMPARE(demo.phase(), Phase::Connecting);
        demo.setActive(false);
    }

    void heroTaps()
    {
        QSignalSpy events(&AnalyticsManager::shared(), &AnalyticsManager::tracked);
        HeroDemo demo(&m_clock, &m_clock);
        QSignalSpy tapped(&demo, &HeroDemo::demoTapped);
        demo.setActive(true);
        demo.start();
        advance(1s); // connecting
        // The first tap is accepted: manual, the switch goes off, the hint shows over all else.
        demo.switchTapped();
        QVERIFY(demo.manual());
        QCOMPARE(demo.phase(), Phase::Off);
        QCOMPARE(demo.caption(), Caption::Hint);
        QCOMPARE(tapped.count(), 1);
        QCOMPARE(events.count(), 1);
        // A second tap within 0.35 s changes nothing at all.
        advance(300ms);
        demo.switchTapped();
        QCOMPARE(demo.phase(), Phase::Off);
        QCOMPARE(tapped.count(), 1);
        QCOMPARE(events.count(), 1);
        // Two accepted taps less than 1.2 s apart: connecting, then off; the first connect finds off.
        advance(100ms);
        demo.switchTapped();
        QCOMPARE(demo.phase(), Phase::Connecting);
        QCOMPARE(demo.caption(), Caption::Hint);
        advance(500ms);
        demo.switchTapped();
        QCOMPARE(demo.phase(), Phase::Off);
        advance(1200ms);
        QCOMPARE(demo.phase(), Phase::Off);
        // A third starts a fresh connection that turns on 1.2 s later, shown with the rest caption.
        demo.switchTapped();
        advance(1199ms);
        QCOMPARE(demo.phase(), Phase::Connecting);
        advance(1ms);
        QCOMPARE(demo.phase(), Phase::On);
        // The hint lasts 3 s from the last tap.
        advance(1799ms);
        QCOMPARE(demo.caption(), Caption::Hint);
        advance(1ms);
        QCOMPARE(demo.caption(), Caption::Rest);
        // A tap on the miniature shows the hint only.
        demo.previewTapped();
        QCOMPARE(demo.caption(), Caption::Hint);
        QCOMPARE(demo.phase(), Phase::On);
        QCOMPARE(tapped.count(), 4);
        demo.setActive(false);
        QVERIFY(!demo.manual());
        QVERIFY(!demo.hintVisible());
    }

    void heroWithReducedMotion()
    {
        HeroDemo demo(&m_clock, &m_clock);
        demo.setReduceMotion(true);
        demo.start();
        // At its end state at once, page shown or not.
        QCOMPARE(demo.phase(), Phase::On);
        QCOMPARE(demo.caption(), Caption::Rest);
        demo.setActive(true);
        // The first tap makes it manual and the restarted cycle puts the switch back on.
        demo.switchTapped();
        QCOMPARE(demo.phase(), Phase::On);
        QCOMPARE(demo.caption(), Caption::Hint);
        // From the second tap on, taps toggle.
        advance(400ms);
        demo.switchTapped();
        QCOMPARE(demo.phase(), Phase::Off);
        // Leaving the page resets nothing: back on, manual kept.
        demo.setActive(false);
        QCOMPARE(demo.phase(), Phase::On);
        QVERIFY(demo.manual());
        // Motion back on while active and not manual restarts the automatic demo from off.
        HeroDemo fresh(&m_clock, &m_clock);
        fresh.setReduceMotion(true);
        fresh.setActive(true);
        fresh.start();
        fresh.setReduceMotion(false);
        QCOMPARE(fresh.phase(), Phase::Off);
        fresh.setActive(false);
        advance(4s);
    }

    void sorterTwoPassesThenRest()
    {
        SorterDemo sorter(&m_clock);
        QSignalSpy launched(&sorter, &SorterDemo::launched);
        sorter.setActive(true);
        sorter.start();
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 0));
        advance(299ms);
        QCOMPARE(launched.count(), 0);
        advance(1ms);
        QCOMPARE(launched.count(), 1);
        QCOMPARE(launched.at(0).at(0).toInt(), 0);
        QVERIFY(sorter.animated());
        // Launches 0.36 s apart.
        advance(360ms * 5);
        QCOMPARE(launched.count(), 6);
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 1));
        // Hold 2.6 s after the loop, fade 0.56 s, 0.3 s pause, second pass.
        advance(360ms + 2600ms - 1ms);
        QCOMPARE(sorter.vanish(), 1.0);
        advance(1ms);
        QCOMPARE(sorter.vanish(), 0.0);
        advance(560ms);
        QCOMPARE(sorter.vanish(), 1.0);
        QVERIFY(!sorter.animated());
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 0));
        advance(300ms + 360ms * 5);
        QCOMPARE(launched.count(), 12);
        advance(60s);
        QCOMPARE(launched.count(), 12);
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 1));
        // Off the page the lanes are empty at once.
        sorter.setActive(false);
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 0));
        QVERIFY(!sorter.animated());
    }

    void sorterPagingAwayMidFlight()
    {
        SorterDemo sorter(&m_clock);
        QSignalSpy launched(&sorter, &SorterDemo::launched);
        sorter.setActive(true);
        sorter.start();
        advance(700ms);
        sorter.setActive(false);
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 0));
        launched.clear();
        sorter.setActive(true);
        advance(300ms);
        QCOMPARE(launched.count(), 1);
        QCOMPARE(launched.at(0).at(0).toInt(), 0);
        // Reduced motion: sorted at once, page shown or not.
        sorter.setReduceMotion(true);
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 1));
        sorter.setActive(false);
        QCOMPARE(numbers(sorter.flights()), QList<double>(6, 1));
        QCOMPARE(sorter.vanish(), 1.0);
    }

    void sorterLanes()
    {
        const QVariantList items = SorterDemo::items();
        QStringList direct, vpn;
        for (const QVariant &v : items) {
            const QVariantMap item = v.toMap();
            (item.value("direct").toBool() ? direct : vpn)
                << item.value("label").toString() + QLatin1Char('@') + item.value("row").toString();
        }
        QCOMPARE(direct, (QStringList{"Сбер@0", "Госуслуги@1", "Ozon@2"}));
        QCOMPARE(vpn, (QStringList{"YouTube@0", "Google@1", "TikTok@2"}));
    }

    void chatConversation()
    {
        ChatDemo chat(&m_clock);
        chat.start();
        QCOMPARE(chat.step(), ChatDemo::Step::Typing);
        chat.setActive(true);
        advance(1199ms);
        QCOMPARE(chat.step(), ChatDemo::Step::Typing);
        advance(1ms);
        QCOMPARE(chat.step(), ChatDemo::Step::Reply);
        QVERIFY(chat.animated());
        // Leaving after the reply: the thanks never comes, typing is back.
        advance(800ms);
        chat.setActive(false);
        QCOMPARE(chat.step(), ChatDemo::Step::Typing);
        QVERIFY(!chat.animated());
        advance(2s);
        QCOMPARE(chat.step(), ChatDemo::Step::Typing);
        // Coming back replays it to the end and it stays.
        chat.setActive(true);
        advance(2500ms);
        QCOMPARE(chat.step(), ChatDemo::Step::Thanks);
        advance(10s);
        QCOMPARE(chat.step(), ChatDemo::Step::Thanks);
        // Reduced motion shows everything at once, without animation.
        chat.setActive(false);
        chat.setReduceMotion(true);
        QCOMPARE(chat.step(), ChatDemo::Step::Thanks);
        QVERIFY(!chat.animated());
    }
};

QTEST_GUILESS_MAIN(TestOnboardingDemos)
#include "tst_onboardingdemos.moc"
