/*
 * Works out where a drag or a swipe takes the pager. During a drag, the offset damped by
 * rubberBand becomes a position in dragProgress, and on release releaseTarget picks the page.
 * Scroll swipes go through SwipeTracker instead, which keeps its sum from one event to the next.
 */
#include "onboarding/onboardingpager.h"

#include <algorithm>
#include <cmath>

namespace onboarding::pager {

double rubberBand(double translation, int page, int pageCount)
{
    if ((translation > 0 && page == 0) || (translation < 0 && page == pageCount - 1)) return translation * kRubberBand;
    return translation;
}

double dragProgress(int page, double drag, double width, int pageCount)
{
    // Dragging left is negative and raises the position: page 1 with a drag of -150 on a width of
    // 300 gives 1.5. The width must not be zero.
    const double progress = page - drag / width;
    if (progress <= 0) return 0;
    return std::min(progress, double(pageCount - 1));
}

int releaseTarget(int page, int pageCount, double drag, double predicted, double width, double snapThreshold,
                  double flingThreshold)
{
    const double d = -drag / width;
    const double f = -predicted / width;
    int next = page;
    if (d > snapThreshold || f > flingThreshold)
        next = page + 1;
    else if (d < -snapThreshold || f < -flingThreshold)
        next = page - 1;
    return std::clamp(next, 0, pageCount - 1);
}

SwipeTracker::Outcome SwipeTracker::feed(double deltaX, ScrollPhase phase, double timestamp, int page, int pageCount,
                                         double threshold, bool dragging)
{
    // Inertial scrolling after the fingers left never counts.
    if (phase == ScrollPhase::Momentum) return {};
    if (phase == ScrollPhase::Began || timestamp - lastAt > kSwipePause) {
        accumulated = 0;
        fired = false;
    }
    lastAt = timestamp;
    if (phase == ScrollPhase::Ended) return {};
    accumulated += deltaX;
    if (fired || std::abs(accumulated) < threshold || dragging) return {};
    // Stays set until a new swipe begins, so one long swipe turns a single page.
    fired = true;
    const int target = accumulated < 0 ? page + 1 : page - 1;
    // Past either end the swipe is still spent, but -1 tells the caller not to move.
    if (target < 0 || target >= pageCount) return {true, -1};
    return {true, target};
}

} // namespace onboarding::pager
