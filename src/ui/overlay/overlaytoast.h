#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

namespace ui {

enum class OverlayToastStyle { Success, Error, Warning, Info, Progress };

struct OverlayToastAction {
    QString title;
    std::function<void()> handler;
};

// One toast request. A toast with a duration hides itself after that many seconds; one without
// is a progress toast that stays until it is hidden by id or replaced.
struct OverlayToast {
    QString id;
    QString text;
    OverlayToastStyle style = OverlayToastStyle::Info;
    std::optional<OverlayToastAction> action;
    std::optional<QString> icon;
    std::optional<QColor> iconColor;
    // Carried with the request (and part of equality); nothing plays feedback for it.
    bool haptic = false;
    std::optional<double> duration;

    bool isTimed() const { return duration.has_value(); }

    // Ready-made toasts: a fresh id, no action or icon, shown for 2 seconds.
    static OverlayToast success(const QString &text, bool haptic);
    static OverlayToast error(const QString &text, bool haptic);
    static OverlayToast info(const QString &text);

    // Equal when everything but the action handlers is equal (actions: both absent, or both
    // present with the same title).
    friend bool operator==(const OverlayToast &a, const OverlayToast &b);
};

} // namespace ui
