/*
 * Turns activation changes of nested windows into one event about the outermost Quick window,
 * passed on only when its state differs from the last one told.
 */
#include "windowactivation.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickWindow>

bool passWindowActivation(QAccessibleEvent *event, const std::function<void(QAccessibleEvent *)> &pass)
{
    if (event->type() != QAccessible::StateChanged ||
        !static_cast<const QAccessibleStateChangeEvent *>(event)->changedStates().active)
        return false;
    QWindow *window = qobject_cast<QWindow *>(event->object());
    if (!window) return false;
    // The program's own top window (the one it lies in is another program's).
    while (qobject_cast<QQuickWindow *>(window->parent()))
        window = window->parent();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(window);
    if (!iface) return true;
    // The event says only that the active flag changed, not its new value, so that is read from
    // the window.
    const bool active = iface->state().active;
    static QPointer<QWindow> told;
    static bool toldActive = false;
    // If a page window and its parent both report one activation, the second stops here.
    if (told == window && toldActive == active) return true;
    told = window;
    toldActive = active;
    QAccessible::State changed;
    changed.active = true;
    QAccessibleStateChangeEvent about(window, changed);
    pass(&about);
    return true;
}
