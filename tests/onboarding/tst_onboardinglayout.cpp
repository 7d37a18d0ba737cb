/*
 * Checks the calculations behind the onboarding layout: easing, reveals and fades, fitting to a
 * height, paging, swipes and the choice of a text scale. Most cases are plain functions fed from
 * tables, with expected values worked out by hand and a tolerance where a curve is solved
 * numerically. The tap debouncer and the swipe tracker keep state between calls, so there the
 * order and the times of the calls are part of the case. The text scale has a cache outside the
 * test object, which is cleared before measurements are counted.
 */
#include "onboarding/onboardingmath.h"
#include "onboarding/onboardingpager.h"
#include "onboarding/onboardingtext.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QTest>

using namespace onboarding;

class TestOnboardingLayout : public QObject {
    Q_OBJECT
private slots:
    void bezier_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("expected");
        QTest::addColumn<double>("tolerance");
        // A tolerance of zero: at the ends and outside them the result must be exactly 0 or 1, so
        // an animation that has run out rests on its final value.
        QTest::newRow("before") << -0.5 << 0.0 << 0.0;
        QTest::newRow("start") << 0.0 << 0.0 << 0.0;
        QTest::newRow("0.1") << 0.1 << 0.304 << 0.002;
        QTest::newRow("0.25") << 0.25 << 0.578 << 0.002;
        QTest::newRow("0.5") << 0.5 << 0.839 << 0.002;
        QTest::newRow("end") << 1.0 << 1.0 << 0.0;
        QTest::newRow("after") << 3.0 << 1.0 << 0.0;
    }
    void bezier()
    {
        QFETCH(double, t);
        QFETCH(double, expected);
        QFETCH(double, tolerance);
        // The control points (0, 0) and (0.2, 1) make a steep start: a quarter of the time covers
        // 58 % of the way, half of it 84 %.
        const double y = cubicBezier(t, 0, 0, 0.2, 1);
        QVERIFY2(std::abs(y - expected) <= tolerance, qPrintable(QString::number(y)));
    }

    // A curve whose X has a flat stretch where Newton stalls is still solved (by bisection).
    void bezierFallsBackToBisection()
    {
        // With these control points x(s) = 3s - 6s² + 4s³, whose slope 3(1 - 2s)² is zero at s =
        // 0.5, exactly where x is 0.5. Newton would divide by that slope. By symmetry y is 0.5
        // there too. Around a flat spot a tiny error in x becomes a much larger one in s and y, so
        // the check allows 0.001.
        const double y = cubicBezier(0.5, 1, 0, 0, 1);
        QVERIFY(std::abs(y - 0.5) < 0.001);
        // Monotonic on the page-move curve.
        double last = 0;
        for (int i = 1; i <= 100; ++i) {
            const double v = cubicBezier(i / 100.0, 0.4, 0, 0.2, 1);
            // Equal neighbours are allowed; only a step back would make the page visibly reverse.
            QVERIFY(v >= last);
            last = v;
        }
    }

    void reveal_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("fromScale");
        QTest::addColumn<double>("dy");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("scale");
        // Window 0.24 .. 0.74.
        QTest::newRow("below 0") << -1.0 << 0.96 << 24.0 << 0.0 << 24.0 << 0.96;
        QTest::newRow("at start") << 0.24 << 0.96 << 24.0 << 0.0 << 24.0 << 0.96;
        QTest::newRow("at end") << 0.74 << 0.96 << 24.0 << 1.0 << 0.0 << 1.0;
        QTest::newRow("beyond 1") << 2.0 << 0.96 << 24.0 << 1.0 << 0.0 << 1.0;
        // 0.49 is the middle of the window, (0.49 - 0.24) / 0.5 = 0.5, where the curve gives 0.839
        // as in the bezier table. The remaining offset is 14 * 0.161, about 2.25.
        QTest::newRow("scale 1: only fade and offset") << 0.49 << 1.0 << 14.0 << 0.839 << 14 * (1 - 0.839) << 1.0;
        // The scale covers the same share of its way: 0.9 + 0.1 * 0.839 = 0.9839.
        QTest::newRow("dy 0: only fade and scale") << 0.49 << 0.9 << 0.0 << 0.839 << 0.0 << 0.9 + 0.1 * 0.839;
    }
    void reveal()
    {
        QFETCH(double, progress);
        QFETCH(double, fromScale);
        QFETCH(double, dy);
        QFETCH(double, opacity);
        QFETCH(double, offset);
        QFETCH(double, scale);
        // The third argument is the length of the window, not its end: 0.24 + 0.5 = 0.74.
        const Reveal r = revealIn(progress, 0.24, 0.5, dy, fromScale);
        QVERIFY(std::abs(r.opacity - opacity) < 0.002);
        // An error in the curve is multiplied by the distance: 0.002 * 14 = 0.028, hence a wider
        // tolerance than for the opacity.
        QVERIFY(std::abs(r.dy - offset) < 0.05);
        QVERIFY(std::abs(r.scale - scale) < 0.001);
    }

    void fitHeightAndMeasuring()
    {
        // Content is only ever shrunk: 200 in 300 keeps scale 1 and its own height, while 400 in
        // 300 gives 300 / 400 = 0.75.
        const auto shorter = fitHeight(200, 300);
        QCOMPARE(shorter.scale, 1.0);
        QCOMPARE(shorter.frameHeight, 200.0);
        const auto taller = fitHeight(400, 300);
        QCOMPARE(taller.scale, 0.75);
        QCOMPARE(taller.frameHeight, 300.0);
        // A limit of zero or below means no limit, not a scale of zero.
        const auto noLimit = fitHeight(400, 0);
        QCOMPARE(noLimit.scale, 1.0);
        QCOMPARE(noLimit.frameHeight, 400.0);
        QCOMPARE(fitHeight(400, -5).scale, 1.0);
        // A height of 0 is content not measured yet. It keeps scale 1, where a plain limit /
        // height would divide by zero.
        const auto unmeasured = fitHeight(0, 300);
        QCOMPARE(unmeasured.scale, 1.0);
        QCOMPARE(unmeasured.frameHeight, 0.0);

        // Exactly half a point, up or down, is still ignored; the change has to be greater.
        QVERIFY(!heightChangeCounts(100, 100.5));
        QVERIFY(!heightChangeCounts(100, 99.5));
        QVERIFY(heightChangeCounts(100, 100.6));
    }

    void debouncer()
    {
        using namespace std::chrono_literals;
        TapDebouncer d;
        const std::chrono::nanoseconds t0 = 1000s;
        QList<bool> accepted;
        // The wait runs from the last accepted tap. T+0.4 passes because it is 0.4 s after T; if
        // the refused tap at T+0.2 restarted the wait, it would be refused as well.
        for (int i = 0; i <= 5; ++i)
            accepted << d.allow(t0 + i * 200ms);
        // Taps 0.2 s apart: T, T+0.4, T+0.8 pass.
        QCOMPARE(accepted, (QList<bool>{true, false, true, false, true, false}));
        TapDebouncer exact;
        QVERIFY(exact.allow(10s));
        // 349 ms is too early and 350 ms is enough, so the limit itself is accepted. This refused
        // tap does not push the limit back either.
        QVERIFY(!exact.allow(10s + 349ms));
        QVERIFY(exact.allow(10s + 350ms));
    }

    void heroFade_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("scale");
        QTest::newRow("off picture at 0") << 0.0 << false << 1.0 << 1.0;
        // The outgoing picture fades over the first 0.6 of the way and grows by 0.03 over all of
        // it: 1 - 0.3 / 0.6 = 0.5 and 1 + 0.03 * 0.3 = 1.009.
        QTest::newRow("off picture at 0.3") << 0.3 << false << 0.5 << 1.009;
        QTest::newRow("off picture gone at 0.6") << 0.6 << false << 0.0 << 1.018;
        QTest::newRow("off picture at 1") << 1.0 << false << 0.0 << 1.03;
        QTest::newRow("on picture at 0") << 0.0 << true << 0.0 << 0.97;
        QTest::newRow("on picture at 0.2") << 0.2 << true << 0.0 << 0.976;
        // The incoming picture starts to fade at 0.2 and grows from 0.97: (0.6 - 0.2) / 0.8 = 0.5
        // and 0.97 + 0.03 * 0.6 = 0.988. Between 0.2 and 0.6 both pictures are partly visible.
        QTest::newRow("on picture at 0.6") << 0.6 << true << 0.5 << 0.988;
        QTest::newRow("on picture clamped") << 1.5 << true << 1.0 << 1.0;
    }
    void heroFade()
    {
        QFETCH(double, progress);
        QFETCH(bool, incoming);
        QFETCH(double, opacity);
        QFETCH(double, scale);
        const auto f = heroCardFade(progress, incoming);
        QVERIFY(std::abs(f.opacity - opacity) < 1e-9);
        QVERIFY(std::abs(f.scale - scale) < 1e-9);
    }

    void chipFlightPath()
    {
        // A sorter 276 wide: lanes 132 wide, the VPN lane at 144, chips start at (72, 0).
        const QPointF from(72, 0), to(144, 112);
        // The first argument is the flight, the second the fade-out, which counts down from 1, and
        // the third the chip. At the start the chip is transparent and at scale 0.82.
        const auto start = chipFlight(0, 1, 1, from, to, 18);
        QCOMPARE(start.opacity, 0.0);
        QCOMPARE(start.x, 72.0);
        QCOMPARE(start.scale, 0.82);
        const auto landed = chipFlight(1, 1, 1, from, to, 18);
        QCOMPARE(landed.x, 144.0);
        QVERIFY(std::abs(landed.y - 112) < 1e-9);
        QVERIFY(std::abs(landed.scale - 1) < 1e-9);
        QCOMPARE(landed.opacity, 1.0);
        // Half way it is above the straight line and horizontally ahead of its vertical move.
        const auto mid = chipFlight(0.5, 1, 1, from, to, 18);
        // Both sides are shares of the way, 72 across and 112 down, so they can be compared
        // directly.
        QVERIFY((mid.x - 72) / 72 > mid.y / 112);
        // y grows downwards, so a smaller y than the eased straight line means the chip is lifted.
        QVERIFY(mid.y < 112 * cubicBezier(0.5, 0.4, 0, 0.2, 1));
        // It swells in the last quarter, most at 0.875.
        QVERIFY(std::abs(chipFlight(0.875, 1, 0, from, to, 18).scale -
                         (0.82 + 0.18 * cubicBezier(0.875, 0.4, 0, 0.2, 1) + 0.06)) < 1e-9);
        // The fade-out goes chip by chip: at 0.6 chip 0 is gone and chip 5 whole; at 0.2 all gone.
        QCOMPARE(chipFlight(1, 0.6, 0, from, to, 18).opacity, 0.0);
        // The same fade-out value treats chips differently by index, so the stagger has to be
        // finished for chip 5 too before the value reaches 0.2.
        QCOMPARE(chipFlight(1, 0.6, 5, from, to, 18).opacity, 1.0);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(chipFlight(1, 0.2, i, from, to, 18).opacity, 0.0);
    }

    void dots_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("rowWidth");
        QTest::addColumn<double>("firstOpacity");
        QTest::newRow("first page") << 0.0 << 44.0 << 1.0;
        // Half way, two dots share the extra width: 6 + 14 * 0.5 = 13 each, so 12 + 13 + 13 + 6 =
        // 44 and the row does not change its width while paging. The opacity is 0.22 + 0.78 * 0.5
        // = 0.61.
        QTest::newRow("between") << 0.5 << 44.0 << 0.61;
        QTest::newRow("last page") << 2.0 << 44.0 << 0.22;
        // No other dot takes over the width here: 6 + 14 * 0.7 = 15.8, and 12 + 15.8 + 6 + 6 =
        // 39.8.
        QTest::newRow("pulled before the first") << -0.3 << 39.8 << 0.22 + 0.78 * 0.7;
    }
    void dots()
    {
        QFETCH(double, progress);
        QFETCH(double, rowWidth);
        QFETCH(double, firstOpacity);
        // The two gaps between three dots, 6 each.
        double width = 2 * 6;
        for (int i = 0; i < 3; ++i)
            width += pageDot(progress, i, 6, 20).width;
        QVERIFY2(std::abs(width - rowWidth) < 1e-9, qPrintable(QString::number(width)));
        QVERIFY(std::abs(pageDot(progress, 0, 6, 20).opacity - firstOpacity) < 1e-9);
    }

    void skipButton_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("finishing");
        QTest::addColumn<double>("visibility");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("accessible");
        QTest::newRow("first page") << 0.0 << false << 1.0 << true << true;
        QTest::newRow("second page") << 1.0 << false << 1.0 << true << true;
        // Visibility is the distance to the last page, held between 0 and 1: 2 - 1.4 = 0.6.
        QTest::newRow("moving, 0.6 left") << 1.4 << false << 0.6 << true << true;
        // The button needs more than half its visibility, so exactly 0.5 already disables it.
        QTest::newRow("exactly half left") << 1.5 << false << 0.5 << false << false;
        QTest::newRow("last page") << 2.0 << false << 0.0 << false << false;
        QTest::newRow("beyond the last") << 2.3 << false << 0.0 << false << false;
        // Finishing hides and disables the button at once, while accessible still follows the page
        // position alone.
        QTest::newRow("finishing on the first") << 0.0 << true << 0.0 << false << true;
    }
    void skipButton()
    {
        QFETCH(double, progress);
        QFETCH(bool, finishing);
        QFETCH(double, visibility);
        QFETCH(bool, enabled);
        QFETCH(bool, accessible);
        // The 2 is the index of the last page, not the number of pages.
        const auto s = skipState(progress, 2, finishing);
        QVERIFY(std::abs(s.visibility - visibility) < 1e-9);
        QCOMPARE(s.enabled, enabled);
        QCOMPARE(s.accessible, accessible);
    }

    void pagerRelease_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("drag");
        QTest::addColumn<double>("predicted");
        QTest::addColumn<int>("target");
        // Width 400: snap beyond 120 points, fling beyond 200.
        QTest::newRow("past the snap") << 0 << -124.0 << -124.0 << 1;
        QTest::newRow("exactly the snap, slow") << 0 << -120.0 << -120.0 << 0;
        QTest::newRow("short fast flick") << 1 << -40.0 << -260.0 << 2;
        // This row and the next fix the order of the checks: forward by either measure is decided
        // before back by either.
        QTest::newRow("snap forward beats fling back") << 1 << -130.0 << 600.0 << 2;
        QTest::newRow("fling forward beats snap back") << 1 << 130.0 << -210.0 << 2;
        QTest::newRow("back by snap") << 1 << 125.0 << 125.0 << 0;
        // Targets stay within the pages: back from 0 stays 0, and forward from 2 stays 2.
        QTest::newRow("back flick on the first page") << 0 << 30.0 << 400.0 << 0;
        QTest::newRow("forward on the last page") << 2 << -200.0 << -200.0 << 2;
        QTest::newRow("small move stays") << 1 << -50.0 << -60.0 << 1;
    }
    void pagerRelease()
    {
        QFETCH(int, page);
        QFETCH(double, drag);
        QFETCH(double, predicted);
        QFETCH(int, target);
        QCOMPARE(pager::releaseTarget(page, 3, drag, predicted, 400, 0.3, 0.5), target);
    }

    void pagerRubberBandAndProgress()
    {
        // Only a pull towards a side without a page is damped, to 0.35 of the distance. With a
        // single page that holds for both directions.
        QCOMPARE(pager::rubberBand(100, 0, 3), 35.0);
        QCOMPARE(pager::rubberBand(-100, 0, 3), -100.0);
        QCOMPARE(pager::rubberBand(-100, 2, 3), -35.0);
        QCOMPARE(pager::rubberBand(100, 2, 3), 100.0);
        QCOMPARE(pager::rubberBand(100, 0, 1), 35.0);
        QCOMPARE(pager::rubberBand(-100, 0, 1), -35.0);
        // Progress is page - drag / width, held between the first and last page: 0 - 35 / 400
        // becomes 0, while 1 + 100 / 400 gives 1.25.
        QCOMPARE(pager::dragProgress(0, 35, 400, 3), 0.0);
        QCOMPARE(pager::dragProgress(1, -100, 400, 3), 1.25);
        QCOMPARE(pager::dragProgress(2, -35, 400, 3), 2.0);
    }

    void swipes()
    {
        using pager::ScrollPhase;
        pager::SwipeTracker s;
        // The first event ever starts a swipe; -47.9 is not enough, -48 is.
        QCOMPARE(s.feed(-47.9, ScrollPhase::Began, 100, 0, 3, 48, false).began, false);
        // The distances add up over the swipe, -47.9 - 0.1 = -48, and reaching the threshold is
        // enough.
        auto fired = s.feed(-0.1, ScrollPhase::Changed, 100.1, 0, 3, 48, false);
        QVERIFY(fired.began);
        QCOMPARE(fired.target, 1);
        // The same swipe moves nothing more, also across pauses up to 0.6 s.
        QVERIFY(!s.feed(-200, ScrollPhase::Changed, 100.6, 1, 3, 48, false).began);
        // The pause is measured from the previous event, not from the start: this is 1 s after the
        // page turned but only 0.5 s after the last event.
        QVERIFY(!s.feed(-200, ScrollPhase::None, 101.1, 1, 3, 48, false).began);
        // A longer pause starts a new swipe (a wheel without phases).
        QCOMPARE(s.feed(60, ScrollPhase::None, 101.9, 1, 3, 48, false).target, 0);
        // A new swipe with the began flag, while dragging: never fires.
        QVERIFY(!s.feed(-60, ScrollPhase::Began, 102.0, 0, 3, 48, true).began);
        // Momentum events never count, and an ended event adds nothing.
        pager::SwipeTracker m;
        QVERIFY(!m.feed(-100, ScrollPhase::Momentum, 5, 0, 3, 48, false).began);
        QVERIFY(!m.feed(-100, ScrollPhase::Ended, 5, 0, 3, 48, false).began);
        QCOMPARE(m.accumulated, 0.0);
        // On the last page a forward swipe is spent without moving, and cannot fire again.
        pager::SwipeTracker last;
        auto spent = last.feed(-48, ScrollPhase::Began, 9, 2, 3, 48, false);
        QVERIFY(spent.began);
        // A target of -1 says that the swipe was used up without a page to go to.
        QCOMPARE(spent.target, -1);
        QVERIFY(!last.feed(-48, ScrollPhase::Changed, 9.1, 2, 3, 48, false).began);
    }

    void textScale()
    {
        // Other calls may already have filled the cache, and a cached width would not be measured.
        clearFitScaleCacheForTesting();
        int measured = 0;
        // The probe is called once per measurement, which makes cache hits visible as a count that
        // stands still.
        setTextFitProbeForTesting([&measured] { ++measured; });
        // Wide: every line fits at full size.
        QCOMPARE(fitScale(2000), 1.0);
        QCOMPARE(measured, 1);
        // Nothing fits at all: the smallest scale, measured twenty times.
        measured = 0;
        // 0.80 is the floor and is returned even when the text does not fit at it, which is why
        // the loop below exempts that value from textFits().
        QCOMPARE(fitScale(-10), 0.80);
        QCOMPARE(measured, 20);
        // 320.2 and 320.24 share a key; 320.25 rounds to 320.5.
        measured = 0;
        // Widths are cached in steps of half a point: 2 * 320.24 = 640.48 rounds to 640, so the
        // key is 320, while 2 * 320.25 = 640.5 rounds to 641 and gives 320.5.
        const double s = fitScale(320.2);
        const int first = measured;
        QVERIFY(first >= 1);
        QCOMPARE(fitScale(320.24), s);
        QCOMPARE(measured, first);
        fitScale(320.25);
        QVERIFY(measured > first);
        // A narrower width never gets a larger scale, and the chosen scale really fits.
        double last = 1.0;
        for (double w : {424.0, 360.0, 320.0, 300.0, 280.0}) {
            const double scale = fitScale(w);
            QVERIFY(scale <= last);
            // The scale was chosen for the rounded width, so the check has to round in the same
            // way.
            QVERIFY(scale == 0.80 || textFits(std::round(2 * w) / 2, scale));
            last = scale;
        }
        // The probe refers to a local variable and must not outlive this function.
        setTextFitProbeForTesting({});
    }

    void pageTextsKeepTheirLineBreaks()
    {
        const auto &texts = onboardingPageTexts();
        // Checked first, because the indices below would be out of range in a shorter list.
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts[1].title.count(QLatin1Char('\n')), 1);
        QCOMPARE(texts[1].subtitle.count(QLatin1Char('\n')), 3);
        QCOMPARE(texts[2].subtitle.count(QLatin1Char('\n')), 1);
    }
};

// Measuring text needs fonts, and Qt provides those only with a GUI application.
QTEST_MAIN(TestOnboardingLayout)
#include "tst_onboardinglayout.moc"
