/*
 * Turns progress values and measured sizes into the opacities, positions and scales of the
 * onboarding views. revealIn() and chipFlight() shape their motion through cubicBezier(), while
 * the other poses are linear in clamped progress. Only TapDebouncer keeps state between calls.
 */
#include "onboarding/onboardingmath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace onboarding {

namespace {

double clamp01(double v)
{
    return v <= 0 ? 0 : (v > 1 ? 1 : v);
}

double bezier(double s, double p1, double p2)
{
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

double bezierSlope(double s, double p1, double p2)
{
    // Derivative of bezier() with respect to s, the divisor of the Newton step.
    const double r = 1 - s;
    return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

} // namespace

double cubicBezier(double t, double x1, double y1, double x2, double y2)
{
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double x = bezier(s, x1, x2) - t;
        const double slope = bezierSlope(s, x1, x2);
        if (std::abs(x) < 1e-5 || std::abs(slope) <= 1e-6) break;
        s = std::clamp(s - x / slope, 0.0, 1.0);
    }
    // Newton may have stopped on a flat slope or run out of rounds, so its result counts only if X
    // is close enough. Otherwise 24 halvings narrow s to about 6e-8, which relies on X rising with
    // s, as it does for x1 and x2 within 0 to 1.
    if (std::abs(bezier(s, x1, x2) - t) <= 1e-4) return bezier(s, y1, y2);
    double low = 0, high = 1, mid = 0.5;
    for (int i = 0; i < 24; ++i) {
        mid = (low + high) / 2;
        if (bezier(mid, x1, x2) < t)
            low = mid;
        else
            high = mid;
    }
    return bezier(mid, y1, y2);
}

Reveal revealIn(double progress, double start, double length, double dy, double fromScale)
{
    const double e = cubicBezier(clamp01((progress - start) / length), 0, 0, 0.2, 1);
    return {e, dy * (1 - e), fromScale + (1 - fromScale) * e};
}

FitHeight fitHeight(double natural, double maxHeight)
{
    double k = 1;
    // Only shrinks: natural 800 in 600 gives scale 0.75 and frame height 600, while 400 in 600
    // keeps scale 1.
    if (natural > 0 && maxHeight > 0 && maxHeight < natural) k = maxHeight / natural;
    return {k, natural > 0 ? natural * k : 0};
}

bool heightChangeCounts(double stored, double measured)
{
    return std::abs(measured - stored) > 0.5;
}

bool TapDebouncer::allow(std::chrono::nanoseconds now)
{
    // A refused tap leaves `last` alone, so steady tapping cannot block forever: after 1000 ms,
    // 1200 is refused and 1350 passes.
    if (now - last < minInterval) return false;
    last = now;
    return true;
}

CardFade heroCardFade(double progress, bool incoming)
{
    const double c = clamp01(progress);
    // The fades overlap: at 0.4 the incoming picture has opacity 0.25 and the outgoing one about
    // 0.33.
    if (incoming) return {clamp01((c - 0.2) / 0.8), 0.97 + 0.03 * c};
    return {1 - clamp01(c / 0.6), 1.0 + 0.03 * c};
}

ChipPose chipFlight(double t, double vanish, int index, QPointF from, QPointF to, double arcHeight)
{
    constexpr double pi = std::numbers::pi;
    const double p = clamp01(t);
    const double ex = cubicBezier(p, 0.2, 0, 0, 1);
    const double ey = cubicBezier(p, 0.4, 0, 0.2, 1);
    const double b = (p - 0.75) * 4;
    // A swell over the last quarter of the flight, peaking at p = 0.875 and back to nothing on
    // arrival.
    const double bump = b > 0 ? 0.06 * std::sin(pi * std::min(b, 1.0)) : 0;
    // Higher indexes fade later as `vanish` falls: at 0.8, index 0 is at 0.5 and index 2 at 0.9.
    const double fade = clamp01((vanish - (0.6 - 0.08 * index)) / 0.4);
    return {from.x() + ex * (to.x() - from.x()), from.y() + ey * (to.y() - from.y()) - std::sin(pi * p) * arcHeight,
            0.82 + 0.18 * ey + bump, std::min(2.2 * p, 1.0) * fade};
}

Dot pageDot(double progress, int index, double dotMin, double dotMax)
{
    // At progress 1.25, dot 1 gets t = 0.75 and dot 2 gets 0.25, so neighbours trade width evenly.
    const double t = clamp01(1 - std::abs(progress - index));
    return {dotMin + t * (dotMax - dotMin), 0.22 + 0.78 * t};
}

SkipState skipState(double progress, int lastPage, bool finishing)
{
    const double remaining = lastPage - progress;
    // The button stops responding while still partly visible: 0.4 pages before the last,
    // visibility is 0.4 but `enabled` is false.
    const bool shown = remaining > 0.5;
    return {finishing ? 0 : std::clamp(remaining, 0.0, 1.0), !finishing && shown, shown};
}

} // namespace onboarding
