/*
 * Gives out the onboarding arithmetic one number or flag per call, picking a single field where
 * the underlying function returns a struct. Nothing is kept between calls, so values that belong
 * together, such as a dot's width and opacity, match only when asked for with the same progress.
 */
#include "onboarding/onboardingmathqml.h"

#include "onboarding/onboardingmath.h"
#include "onboarding/onboardingscreen.h"
#include "onboarding/onboardingtext.h"

namespace onboarding {

namespace {
constexpr double kDotMin = 6;
constexpr double kDotMax = 20;
constexpr double kArcHeight = 18;
} // namespace

double OnbMath::reveal(double progress, double start, double length) const
{
    // Offset 0 and scale 1 are fillers; the opacity does not depend on them.
    return revealIn(progress, start, length, 0, 1).opacity;
}

double OnbMath::fitScale(double width) const
{
    return onboarding::fitScale(width);
}

double OnbMath::fitHeightScale(double natural, double maxHeight) const
{
    return fitHeight(natural, maxHeight).scale;
}

bool OnbMath::heightChangeCounts(double stored, double measured) const
{
    // The qualifier is needed: the member hides the free function of the same name, and an
    // unqualified call would recurse without end.
    return onboarding::heightChangeCounts(stored, measured);
}

double OnbMath::dotWidth(double progress, int index) const
{
    return pageDot(progress, index, kDotMin, kDotMax).width;
}

double OnbMath::dotOpacity(double progress, int index) const
{
    return pageDot(progress, index, kDotMin, kDotMax).opacity;
}

double OnbMath::skipVisibility(double progress, bool finishing) const
{
    return skipState(progress, OnboardingScreen::kLastPage, finishing).visibility;
}

bool OnbMath::skipEnabled(double progress, bool finishing) const
{
    return skipState(progress, OnboardingScreen::kLastPage, finishing).enabled;
}

bool OnbMath::skipAccessible(double progress) const
{
    // `accessible` ignores `finishing`, so false is passed.
    return skipState(progress, OnboardingScreen::kLastPage, false).accessible;
}

double OnbMath::cardFadeOpacity(double progress, bool incoming) const
{
    return heroCardFade(progress, incoming).opacity;
}

double OnbMath::cardFadeScale(double progress, bool incoming) const
{
    return heroCardFade(progress, incoming).scale;
}

double OnbMath::chipX(double t, double fromX, double toX) const
{
    // `vanish` and `index` affect only the opacity, so 1 and 0 stand in here.
    return chipFlight(t, 1, 0, {fromX, 0}, {toX, 0}, kArcHeight).x;
}

double OnbMath::chipY(double t, double fromY, double toY) const
{
    // Includes the arc: with both ends at 0, t = 0.5 gives -18.
    return chipFlight(t, 1, 0, {0, fromY}, {0, toY}, kArcHeight).y;
}

double OnbMath::chipScale(double t) const
{
    return chipFlight(t, 1, 0, {}, {}, kArcHeight).scale;
}

double OnbMath::chipOpacity(double t, double vanish, int index) const
{
    // The end points do not matter here; the fade-in completes at t of about 0.45, where 2.2 * t
    // reaches 1.
    return chipFlight(t, vanish, index, {}, {}, kArcHeight).opacity;
}

} // namespace onboarding
