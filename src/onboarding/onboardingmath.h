#pragma once

#include <QPointF>

#include <chrono>

namespace onboarding {

// The arithmetic behind the onboarding's motion and layout, kept apart from the views so that it
// can be checked number by number. Pure functions; main thread or any.

// The cubic Bézier timing curve through (x1, y1) and (x2, y2) (the CSS easing function): 0 for
// t <= 0, 1 for t >= 1, else Y at the parameter whose X is t (Newton, then bisection).
double cubicBezier(double t, double x1, double y1, double x2, double y2);

// An element's entrance over its own window [start, start + length] of the reveal progress.
struct Reveal {
    double opacity;
    double dy;
    double scale;
};
Reveal revealIn(double progress, double start, double length, double dy, double fromScale);

// Content of a natural height shown in at most `maxHeight`: scaled about its top centre when it
// is taller. frameHeight 0 leaves the height free (not measured yet).
struct FitHeight {
    double scale;
    double frameHeight;
};
FitHeight fitHeight(double natural, double maxHeight);

// A measured height replaces the stored one only when it moved by more than half a point.
bool heightChangeCounts(double stored, double measured);

// Lets a tap through when at least minInterval has passed since the last accepted tap (times of
// a monotonic clock; `last` 0 lets the first tap through).
struct TapDebouncer {
    std::chrono::nanoseconds last{0};
    std::chrono::nanoseconds minInterval = std::chrono::milliseconds(350);
    bool allow(std::chrono::nanoseconds now);
};

// The cross-fade of the hero page's two illustrations: progress 0 shows the off picture, 1 the on
// picture; `incoming` is the on picture.
struct CardFade {
    double opacity;
    double scale;
};
CardFade heroCardFade(double progress, bool incoming);

// Where a sorter chip is at flight progress t while the chips are `vanish` present.
struct ChipPose {
    double x;
    double y;
    double scale;
    double opacity;
};
ChipPose chipFlight(double t, double vanish, int index, QPointF from, QPointF to, double arcHeight);

// Dot i of the page dots at the paging progress.
struct Dot {
    double width;
    double opacity;
};
Dot pageDot(double progress, int index, double dotMin, double dotMax);

// The skip button while `progress` pages of `lastPage` are behind.
struct SkipState {
    double visibility;
    bool enabled;
    bool accessible;
};
SkipState skipState(double progress, int lastPage, bool finishing);

} // namespace onboarding
