/*
 * Builds the ready-made toasts through one helper and defines when two toasts count as equal.
 */
#include "ui/overlay/overlaytoast.h"

#include <QUuid>

namespace ui {

namespace {
OverlayToast ready(const QString &text, OverlayToastStyle style, bool haptic)
{
    OverlayToast toast;
    toast.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    toast.text = text;
    toast.style = style;
    toast.haptic = haptic;
    // Having a duration makes the toast timed, so it counts as one that hides itself and not as a
    // progress toast.
    toast.duration = 2.0;
    return toast;
}
} // namespace

OverlayToast OverlayToast::success(const QString &text, bool haptic)
{
    return ready(text, OverlayToastStyle::Success, haptic);
}

OverlayToast OverlayToast::error(const QString &text, bool haptic)
{
    return ready(text, OverlayToastStyle::Error, haptic);
}

OverlayToast OverlayToast::info(const QString &text)
{
    return ready(text, OverlayToastStyle::Info, true);
}

bool operator==(const OverlayToast &a, const OverlayToast &b)
{
    // std::function has no equality, so titles stand in for handlers: two "Undo" actions with
    // different handlers are equal.
    const bool actionsEqual =
        a.action.has_value() == b.action.has_value() && (!a.action || a.action->title == b.action->title);
    return a.id == b.id && a.text == b.text && a.style == b.style && a.icon == b.icon && a.iconColor == b.iconColor &&
           a.haptic == b.haptic && a.duration == b.duration && actionsEqual;
}

} // namespace ui
