#pragma once

namespace onboarding {

// The paging rules of the onboarding's horizontal pager: how far a drag moves the row, which
// page a release lands on, and when a horizontal scroll swipe turns a page. Pure; main thread.
namespace pager {

inline constexpr double kMinimumDrag = 12;     // points before a drag is recognised
inline constexpr double kRubberBand = 0.35;    // pulling past the first or last page
inline constexpr int kMoveMs = 380;            // every animated move and snap-back
inline constexpr int kSettleMs = kMoveMs + 20; // from the last page change to the settled page
inline constexpr double kSwipePause = 0.6;     // seconds between scroll events of one swipe

// The row's offset for a horizontal drag translation: damped when pulling right on the first
// page or left on the last one.
double rubberBand(double translation, int page, int pageCount);
// The paging position while the row is dragged by `drag` points on a pager `width` wide.
double dragProgress(int page, double drag, double width, int pageCount);
// The page a released drag lands on: `drag` is the damped offset of the last change,
// `predicted` the undamped predicted end of the translation.
int releaseTarget(int page, int pageCount, double drag, double predicted, double width, double snapThreshold,
                  double flingThreshold);

// Scroll-event phases, as the windowing system reports them.
enum class ScrollPhase { None, Began, Changed, Ended, Momentum };

// Sums the horizontal deltas of one swipe and fires once when they reach the threshold.
struct SwipeTracker {
    double accumulated = 0;
    bool fired = false;
    double lastAt = 0;

    // What one scroll event does: nothing, a spent swipe (the user paged by hand, nothing moves),
    // or a move to `target`.
    struct Outcome {
        bool began = false;
        int target = -1;
    };
    Outcome feed(double deltaX, ScrollPhase phase, double timestamp, int page, int pageCount, double threshold,
                 bool dragging);
};

} // namespace pager
} // namespace onboarding
