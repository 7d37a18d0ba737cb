#pragma once

#include "platform/clock/clock.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include "onboarding/onboardingpager.h"

namespace onboarding {

// The onboarding screen's state and what its controls do: the page shown (and the one the pager
// last came to rest on), the paging position, drags and scroll swipes, the keys, the main button
// and skip, the idle timer that nudges and then advances, and the end. The view draws this state
// and animates between the values; the flow hears `shown` and `finished`. Main thread.
class OnboardingScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int settledPage READ settledPage NOTIFY settledPageChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY draggingChanged)
    // The row's horizontal offset while dragged (after damping), 0 at rest.
    Q_PROPERTY(double drag READ drag NOTIFY dragChanged)
    Q_PROPERTY(bool isLast READ isLast NOTIFY pageChanged)
    Q_PROPERTY(int ctaNudge READ ctaNudge NOTIFY ctaNudgeChanged)
    Q_PROPERTY(int interactionNonce READ interactionNonce NOTIFY interactionNonceChanged)
    Q_PROPERTY(bool finishing READ finishing NOTIFY finishingChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // The window the screen is shown in: any key or pointer input there starts the idle time
    // again, whichever control takes it.
    Q_PROPERTY(QWindow *inputWindow READ inputWindow WRITE setInputWindow NOTIFY inputWindowChanged)
public:
    static constexpr int kPageCount = 3;
    static constexpr int kLastPage = kPageCount - 1;
    static constexpr double kSnapThreshold = 0.3;
    static constexpr double kFlingThreshold = 0.5;
    static constexpr double kWheelThreshold = 48;
    static constexpr platform::Duration kNudgeAfter{9000};
    static constexpr platform::Duration kAdvanceAfter{16000};
    static constexpr platform::Duration kFinishDelay{32};

    // Null clock and scheduler: the shared ones.
    explicit OnboardingScreen(QObject *parent = nullptr);
    OnboardingScreen(platform::Clock *clock, platform::Scheduler *scheduler, QObject *parent = nullptr);
    ~OnboardingScreen() override;

    int pageCount() const { return kPageCount; }
    int page() const { return m_page; }
    int settledPage() const { return m_settledPage; }
    double progress() const { return m_progress; }
    bool isDragging() const { return m_dragging; }
    double drag() const { return m_drag; }
    bool isLast() const { return m_page == kLastPage; }
    int ctaNudge() const { return m_ctaNudge; }
    int interactionNonce() const { return m_nonce; }
    bool finishing() const { return m_finishing; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    QWindow *inputWindow() const { return m_inputWindow; }
    void setInputWindow(QWindow *window);

    // The screen came on screen: tells the flow, reports the page and starts the idle timer.
    Q_INVOKABLE void appeared();
    // The main button, Return and Space: the next page, or the end on the last one.
    Q_INVOKABLE void primaryAction();
    Q_INVOKABLE void skipAction();
    // The arrow keys: true when the page moved (the key was used).
    Q_INVOKABLE bool nextPageKey();
    Q_INVOKABLE bool previousPageKey();
    // A tap on the hero page's demo switch.
    Q_INVOKABLE void demoTapped();

    // The pager's drag: each change with the horizontal translation, the end with the predicted
    // end translation, or a cancellation; `width` is the pager's.
    Q_INVOKABLE void dragChanged(double translation, double width);
    Q_INVOKABLE void dragEnded(double predictedTranslation, double width);
    Q_INVOKABLE void dragCancelled();
    // A scroll event over the screen: horizontal delta in points (positive towards the previous
    // page) and its phase as Qt reports it (Qt::ScrollPhase).
    Q_INVOKABLE void scrolled(double deltaX, int qtPhase);

signals:
    void pageChanged();
    void settledPageChanged();
    void progressChanged();
    void draggingChanged();
    void dragChanged();
    void ctaNudgeChanged();
    void interactionNonceChanged();
    void finishingChanged();
    void reduceMotionChanged();
    void inputWindowChanged();
    // Every time the screen comes on screen.
    void shown();
    // Once, a moment after the user finished or skipped.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void moveTo(int target);
    void setPage(int page);
    void setProgress(double progress);
    void setDragging(bool dragging);
    void setDrag(double drag);
    void setSettledPage(int page);
    void scheduleSettle();
    void countInteraction();
    void restartIdle();
    void finishSoon();
    void cancel(platform::Scheduler::TimerId &id);

    platform::Clock *m_clock;
    platform::Scheduler *m_scheduler;
    int m_page = 0;
    int m_settledPage = 0;
    double m_progress = 0;
    bool m_dragging = false;
    double m_drag = 0;
    int m_ctaNudge = 0;
    int m_nonce = 0;
    bool m_finishing = false;
    bool m_reduceMotion = false;
    bool m_appeared = false;
    QPointer<QWindow> m_inputWindow;
    // Where the pointer was last seen: a move event that does not move it is no input.
    QPointF m_pointerAt{-1e9, -1e9};
    pager::SwipeTracker m_swipe;
    platform::Scheduler::TimerId m_settleTimer = 0;
    platform::Scheduler::TimerId m_idleTimer = 0;
    platform::Scheduler::TimerId m_finishTimer = 0;
};

} // namespace onboarding
