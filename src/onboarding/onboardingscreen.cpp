/*
 * Turns buttons, keys, drags, scroll swipes and idle time into page changes. The setters emit only
 * when a value really changes. A new m_page schedules a settle, and m_settledPage follows once the
 * move has had time to end; that in turn reports the page and restarts the idle timer. Finishing
 * sets m_finishing at once and emits finished() a moment later from its own timer.
 */
#include "onboarding/onboardingscreen.h"

#include "onboarding/onboardingflow.h"

#include <QEvent>
#include <QMouseEvent>

#include <chrono>

namespace onboarding {

OnboardingScreen::OnboardingScreen(QObject *parent) : OnboardingScreen(nullptr, nullptr, parent) {}

OnboardingScreen::OnboardingScreen(platform::Clock *clock, platform::Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_clock(clock ? clock : &platform::Clock::shared()),
      m_scheduler(scheduler ? scheduler : &platform::Scheduler::shared())
{
}

OnboardingScreen::~OnboardingScreen()
{
    // The timer callbacks capture this, so none may stay pending once the object is gone.
    if (m_inputWindow) m_inputWindow->removeEventFilter(this);
    cancel(m_settleTimer);
    cancel(m_idleTimer);
    cancel(m_finishTimer);
}

// Takes the id by reference to zero it, since 0 stands for no pending timer.
void OnboardingScreen::cancel(platform::Scheduler::TimerId &id)
{
    if (id) m_scheduler->cancel(id);
    id = 0;
}

void OnboardingScreen::setReduceMotion(bool on)
{
    if (on == m_reduceMotion) return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
}

void OnboardingScreen::setInputWindow(QWindow *window)
{
    if (window == m_inputWindow) return;
    if (m_inputWindow) m_inputWindow->removeEventFilter(this);
    m_inputWindow = window;
    if (window) window->installEventFilter(this);
    emit inputWindowChanged();
}

// The keys and the pointer in the screen's window, before any control takes them: Tab between the
// buttons, a click beside them, a move of the pointer or the wheel all show a user at work. The
// events go on as they were.
bool OnboardingScreen::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        restartIdle();
        break;
    case QEvent::MouseMove: {
        const QPointF at = static_cast<QSinglePointEvent *>(event)->globalPosition();
        // m_pointerAt starts far off any screen, so the first move seen counts as input.
        if (at != m_pointerAt) {
            m_pointerAt = at;
            restartIdle();
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void OnboardingScreen::appeared()
{
    emit shown();
    // The first page has to be reported here: setSettledPage() returns early while the settled
    // page stays 0.
    OnboardingFlow::trackPage(m_settledPage);
    // Must be set before restartIdle(), which does nothing until the screen has appeared.
    m_appeared = true;
    restartIdle();
}

void OnboardingScreen::setPage(int page)
{
    if (page == m_page) return;
    m_page = page;
    emit pageChanged();
    scheduleSettle();
}

void OnboardingScreen::setProgress(double progress)
{
    if (progress == m_progress) return;
    m_progress = progress;
    emit progressChanged();
}

void OnboardingScreen::setDragging(bool dragging)
{
    if (dragging == m_dragging) return;
    m_dragging = dragging;
    emit draggingChanged();
}

void OnboardingScreen::setDrag(double drag)
{
    if (drag == m_drag) return;
    m_drag = drag;
    emit dragChanged();
}

// Reports a page only once the pager rests on it, and restarts the idle timer so that its
// callbacks hold the new page.
void OnboardingScreen::setSettledPage(int page)
{
    if (page == m_settledPage) return;
    m_settledPage = page;
    emit settledPageChanged();
    OnboardingFlow::trackPage(page);
    restartIdle();
}

// Sets the page and the paging position together, so that progress ends on a whole number. When
// the page is already the target, setPage() schedules no settle.
void OnboardingScreen::moveTo(int target)
{
    setPage(target);
    setProgress(target);
}

// The newest page change wins: an earlier pending settle is dropped.
void OnboardingScreen::scheduleSettle()
{
    cancel(m_settleTimer);
    // Going from 0 to 1 to 2 within 400 ms settles on 2 alone, so page 1 is never reported.
    const int page = m_page;
    m_settleTimer = m_scheduler->schedule(platform::Duration(pager::kSettleMs), [this, page] {
        m_settleTimer = 0;
        // A drag in progress schedules its own settle when it ends.
        if (!m_dragging) setSettledPage(page);
    });
}

void OnboardingScreen::countInteraction()
{
    ++m_nonce;
    emit interactionNonceChanged();
    restartIdle();
}

// Nine seconds untouched on a settled page pulse the main button; sixteen more turn the page (on
// the last page: finish).
void OnboardingScreen::restartIdle()
{
    // One id serves both stages, because the nudge callback stores the advance timer in it;
    // cancelling it therefore stops whichever stage is pending.
    cancel(m_idleTimer);
    if (!m_appeared) return;
    const int page = m_settledPage;
    m_idleTimer = m_scheduler->schedule(kNudgeAfter, [this, page] {
        // Reduced motion drops only the nudge; the page still turns after the same 25 seconds in
        // all.
        if (!m_reduceMotion) {
            ++m_ctaNudge;
            emit ctaNudgeChanged();
        }
        m_idleTimer = m_scheduler->schedule(kAdvanceAfter, [this, page] {
            m_idleTimer = 0;
            // The timer may outlive the state it was set for: a drag, a finish under way or
            // another settled page makes this advance void.
            if (m_settledPage != page || m_dragging || m_finishing) return;
            OnboardingFlow::trackFrom(page);
            if (page < kLastPage)
                moveTo(page + 1);
            else
                primaryAction();
        });
    });
}

// Since m_finishing is set before the delay, a second press of the main button or skip returns
// early and cannot schedule another finished().
void OnboardingScreen::finishSoon()
{
    m_finishing = true;
    emit finishingChanged();
    m_finishTimer = m_scheduler->schedule(kFinishDelay, [this] {
        m_finishTimer = 0;
        emit finished();
    });
}

void OnboardingScreen::primaryAction()
{
    // Counted before the finishing check, so a press during the finish still raises the nonce.
    countInteraction();
    if (m_finishing) return;
    if (m_page < kLastPage) {
        moveTo(m_page + 1);
        return;
    }
    OnboardingFlow::trackCompletionLastIndex(m_page);
    finishSoon();
}

void OnboardingScreen::skipAction()
{
    countInteraction();
    if (m_finishing) return;
    // Uses the settled page, not m_page: a skip pressed while the pager moves from 0 to 1 is
    // reported from page 0.
    OnboardingFlow::trackCompletionFrom(m_settledPage);
    finishSoon();
}

bool OnboardingScreen::nextPageKey()
{
    countInteraction();
    // Unlike the main button, the key never finishes on the last page; it returns false, although
    // the interaction has been counted.
    if (m_page >= kLastPage) return false;
    moveTo(m_page + 1);
    return true;
}

bool OnboardingScreen::previousPageKey()
{
    countInteraction();
    if (m_page < 1) return false;
    moveTo(m_page - 1);
    return true;
}

void OnboardingScreen::demoTapped()
{
    // Raises the same counter as the idle nudge, but without regard to reduced motion.
    ++m_ctaNudge;
    emit ctaNudgeChanged();
    countInteraction();
}

void OnboardingScreen::dragChanged(double translation, double width)
{
    // dragProgress() divides by the width, so a pager that has no size yet is ignored.
    if (width <= 0) return;
    // Only the first change of a drag counts as an interaction, not each movement after it.
    if (!m_dragging) {
        setDragging(true);
        countInteraction();
    }
    // The damped offset must be stored first, as the progress is computed from it. Pulling right
    // by 100 on page 0 stores 35, while the progress stays clamped at 0.
    setDrag(pager::rubberBand(translation, m_page, kPageCount));
    setProgress(pager::dragProgress(m_page, m_drag, width, kPageCount));
}

void OnboardingScreen::dragEnded(double predictedTranslation, double width)
{
    if (width <= 0 || !m_dragging) return;
    const int target =
        pager::releaseTarget(m_page, kPageCount, m_drag, predictedTranslation, width, kSnapThreshold, kFlingThreshold);
    // Not dragging first: the view animates the changes that follow.
    setDragging(false);
    setDrag(0);
    setPage(target);
    setProgress(target);
    // Needed even when the page stays the same: setPage() then schedules nothing, and a settle
    // that came due during the drag was dropped.
    scheduleSettle();
}

void OnboardingScreen::dragCancelled()
{
    if (!m_dragging) return;
    setDragging(false);
    setDrag(0);
    // Goes back to the current page, whatever distance was covered.
    setProgress(m_page);
    scheduleSettle();
}

void OnboardingScreen::scrolled(double deltaX, int qtPhase)
{
    using pager::ScrollPhase;
    // Events without a phase stay None and are still summed; for them only a pause separates one
    // swipe from the next.
    ScrollPhase phase = ScrollPhase::None;
    switch (qtPhase) {
    case Qt::ScrollBegin:
        phase = ScrollPhase::Began;
        break;
    case Qt::ScrollUpdate:
        phase = ScrollPhase::Changed;
        break;
    case Qt::ScrollEnd:
        phase = ScrollPhase::Ended;
        break;
    case Qt::ScrollMomentum:
        phase = ScrollPhase::Momentum;
        break;
    default:
        break;
    }
    // The tracker compares timestamps with kSwipePause, which is in seconds.
    const double now = std::chrono::duration<double>(m_clock->continuous()).count();
    const auto outcome = m_swipe.feed(deltaX, phase, now, m_page, kPageCount, kWheelThreshold, m_dragging);
    if (!outcome.began) return;
    countInteraction();
    // A swipe past the first or last page has counted as an interaction but moves nothing.
    if (outcome.target < 0) return;
    moveTo(outcome.target);
    scheduleSettle();
}

} // namespace onboarding
