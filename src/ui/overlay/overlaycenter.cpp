/*
 * Decides which dialog and which toast are on screen, one of each at most, and signals each change
 * with the animation to use. Dialogs wait in a priority queue and take precedence: one that opens
 * removes the toast. A toast without a duration is kept in a single suspended slot while a dialog
 * or a timed toast covers it, and comes back through show() afterwards. Calls from other threads
 * go through the two FromAnyThread functions, which queue the work onto the application's thread.
 */
#include "ui/overlay/overlaycenter.h"

#include "platform/notify/notificationhub.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace ui {

namespace {
OverlayCenter *g_installed = nullptr;
} // namespace

OverlayAnimation OverlayAnimation::forToast(bool reduceMotion)
{
    if (reduceMotion) return {Curve::EaseInOut, 0, 0, 0.2};
    return {Curve::Spring, 0.35, 0.8, 0};
}

OverlayAnimation OverlayAnimation::forDialog(bool reduceMotion)
{
    if (reduceMotion) return {Curve::EaseInOut, 0, 0, 0.2};
    return {Curve::Spring, 0.4, 0.82, 0};
}

// The scheduler is read from m_env, since the parameter has been moved from by then; m_env must
// therefore stay declared before m_scheduler.
OverlayCenter::OverlayCenter(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)),
      m_scheduler(m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared())
{
    m_observer = platform::NotificationHub::shared().observe(dismissAllModals, this,
                                                             [this](const QVariantMap &) { dismissAll(); });
}

OverlayCenter::~OverlayCenter()
{
    // A center that was replaced by setShared() must not clear its successor.
    if (g_installed == this) g_installed = nullptr;
}

OverlayCenter &OverlayCenter::shared()
{
    if (!g_installed) {
        static OverlayCenter *center = new OverlayCenter({}, QCoreApplication::instance());
        g_installed = center;
    }
    return *g_installed;
}

void OverlayCenter::setShared(OverlayCenter *center)
{
    // Ownership stays with the caller. After a null, shared() falls back to its default center.
    g_installed = center;
}

void OverlayCenter::presentFromAnyThread(OverlayDialog dialog)
{
    // Queued even when called on the application's thread, so the dialog is never up yet when this
    // returns. shared() is looked up at delivery, not at the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [dialog = std::move(dialog)] { OverlayCenter::shared().present(dialog); },
        Qt::QueuedConnection);
}

void OverlayCenter::showFromAnyThread(OverlayToast toast)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [toast = std::move(toast)] { OverlayCenter::shared().show(toast); },
        Qt::QueuedConnection);
}

void OverlayCenter::setDialogWorking(bool working)
{
    if (m_dialogWorking == working) return;
    m_dialogWorking = working;
    emit dialogWorkingChanged();
}

bool OverlayCenter::reduceMotion() const
{
    return m_env.reduceMotion && m_env.reduceMotion();
}

void OverlayCenter::setToast(std::optional<OverlayToast> toast)
{
    // Replacing one toast by another also signals; only empty to empty stays silent.
    const bool changed = m_toast.has_value() || toast.has_value();
    m_toast = std::move(toast);
    if (changed) emit toastChanged(OverlayAnimation::forToast(reduceMotion()));
}

void OverlayCenter::setDialog(std::optional<OverlayDialog> dialog)
{
    const bool changed = m_dialog.has_value() || dialog.has_value();
    m_dialog = std::move(dialog);
    if (changed) emit dialogChanged(OverlayAnimation::forDialog(reduceMotion()));
}

void OverlayCenter::cancelToastHide()
{
    if (m_toastHideTask) m_scheduler.cancel(m_toastHideTask);
}

void OverlayCenter::present(OverlayDialog dialog)
{
    // An id already on screen or waiting is dropped, so repeated reports of one event show a
    // single dialog.
    if (m_dialog && m_dialog->id == dialog.id) return;
    if (std::any_of(m_queue.cbegin(), m_queue.cend(), [&](const OverlayDialog &d) { return d.id == dialog.id; }))
        return;
    // Inserts before the first lower priority, so equals keep their arrival order: with 5, 3, 3
    // waiting, a 4 lands after the 5 and another 3 goes last. The dialog on screen is not
    // displaced, whatever its priority.
    const auto at = std::find_if(m_queue.begin(), m_queue.end(),
                                 [&](const OverlayDialog &d) { return d.priority < dialog.priority; });
    m_queue.insert(at, std::move(dialog));

    const MainWindowState window = m_env.mainWindow ? m_env.mainWindow() : MainWindowState::None;
    if ((window == MainWindowState::Hidden || window == MainWindowState::Miniaturised) && m_env.showMainWindow)
        m_env.showMainWindow();

    if (!m_dialog) showNextDialog();
}

void OverlayCenter::showNextDialog()
{
    // A dialog may have been presented during the pause that led here; the queue then waits for
    // its dismissal.
    if (m_dialog) return;
    if (!m_queue.isEmpty()) {
        OverlayDialog next = m_queue.takeFirst();
        if (m_toast) {
            cancelToastHide();
            // A progress toast steps aside for the dialog; a timed one is gone for good.
            if (!m_toast->isTimed()) m_suspended = m_toast;
            setToast(std::nullopt);
        }
        setDialog(std::move(next));
        return;
    }
    if (m_suspended) {
        // The slot is emptied before show() runs, so the toast is not both shown and suspended.
        OverlayToast back = *std::exchange(m_suspended, std::nullopt);
        show(std::move(back));
    }
}

void OverlayCenter::dismissDialog()
{
    setDialogWorking(false);
    setDialog(std::nullopt);
    QPointer<OverlayCenter> self(this);
    // The next dialog, or the suspended toast, follows after a pause. The guarded pointer covers a
    // center destroyed in the meantime.
    m_scheduler.schedule(interDialogPause, [self] {
        if (self) self->showNextDialog();
    });
}

void OverlayCenter::dismissDialog(const QString &id)
{
    m_queue.removeIf([&](const OverlayDialog &d) { return d.id == id; });
    if (m_dialog && m_dialog->id == id) dismissDialog();
}

void OverlayCenter::handle(const std::optional<OverlayDialogButton> &button)
{
    // While a kept-open dialog is working, further presses are ignored, so its action cannot start
    // twice.
    if (!m_dialog || m_dialogWorking) return;
    // Copied first: the button may belong to the dialog that is about to go.
    const std::function<void()> action = button ? button->action : std::function<void()>();
    if (button && button->keepsDialogOpen) {
        // Set before the action runs: an action that dismisses the dialog at once clears the flag,
        // and setting it afterwards would leave it stuck.
        setDialogWorking(true);
        if (action) action();
        return;
    }
    // Dismissed before the action, so a dialog the action presents finds the place free and opens
    // at once.
    dismissDialog();
    if (action) action();
}

void OverlayCenter::show(OverlayToast toast)
{
    if (m_dialog) {
        // Under a dialog a timed toast is dropped, while an untimed one waits, replacing any that
        // waited before.
        if (!toast.isTimed()) m_suspended = std::move(toast);
        return;
    }
    if (!toast.isTimed()) m_suspended.reset();
    // A timed toast covers an untimed one only for its duration: with a progress toast up, a 3
    // second toast shows, then hideCurrentToast() brings the progress back.
    if (m_toast && !m_toast->isTimed() && toast.isTimed()) m_suspended = m_toast;
    cancelToastHide();
    // Copied out because the toast is moved away before these are used.
    const QString id = toast.id;
    const QString text = toast.text;
    const std::optional<double> duration = toast.duration;
    setToast(std::move(toast));
    if (m_env.screenReaderRunning ? m_env.screenReaderRunning() : QAccessible::isActive())
        emit announcementRequested(text);
    if (duration) {
        QPointer<OverlayCenter> self(this);
        const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(*duration));
        m_toastHideTask = m_scheduler.schedule(delay, [self, id] {
            // The id check keeps a late timer from hiding a different toast that has since taken
            // the place.
            if (self && self->m_toast && self->m_toast->id == id) self->hideCurrentToast();
        });
    }
}

void OverlayCenter::hideCurrentToast()
{
    setToast(std::nullopt);
    if (!m_dialog && m_suspended) {
        OverlayToast back = *std::exchange(m_suspended, std::nullopt);
        show(std::move(back));
    }
}

void OverlayCenter::hideToast(const std::optional<QString> &id)
{
    if (!id) {
        // Cleared first, or hideCurrentToast() would bring the suspended toast straight back.
        m_suspended.reset();
        cancelToastHide();
        hideCurrentToast();
        return;
    }
    if (m_suspended && m_suspended->id == *id) m_suspended.reset();
    if (m_toast && m_toast->id == *id) {
        cancelToastHide();
        hideCurrentToast();
    }
}

void OverlayCenter::dismissAll()
{
    cancelToastHide();
    // With the queue and the suspended slot empty, a showNextDialog() still scheduled from an
    // earlier dismissal finds nothing to show.
    m_queue.clear();
    m_suspended.reset();
    setToast(std::nullopt);
    setDialogWorking(false);
    setDialog(std::nullopt);
}

} // namespace ui
