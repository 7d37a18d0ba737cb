#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>

#include <functional>
#include <optional>

namespace ui {

enum class OverlayDialogRole { Normal, Destructive, Cancel };

// How the card arranges its buttons: its own choice, or stacked one under another.
enum class OverlayDialogLayout { Automatic, Vertical };

// The illustration above a dialog's title: a bare symbol (optionally tinted), a symbol on a soft
// tile, or the miniature screen with a notification card that may pulse.
struct OverlayDialogIcon {
    enum class Kind { Badge, Tile, ScreenHint };
    Kind kind = Kind::Badge;
    QString systemName;
    std::optional<QColor> tint;
    bool animated = false;

    static OverlayDialogIcon badge(const QString &systemName, std::optional<QColor> tint = std::nullopt);
    static OverlayDialogIcon tile(const QString &systemName);
    static OverlayDialogIcon screenHint(bool animated);

    friend bool operator==(const OverlayDialogIcon &, const OverlayDialogIcon &) = default;
};

struct OverlayDialogButton {
    QUuid id = QUuid::createUuid();
    QString title;
    OverlayDialogRole role = OverlayDialogRole::Normal;
    bool isPlain = false;
    // Painted as a normal button whatever its role.
    bool isProminent = false;
    // Pressing it leaves the dialog up in its working state; the action's owner closes it.
    bool keepsDialogOpen = false;
    std::function<void()> action;

    OverlayDialogButton() = default;
    OverlayDialogButton(QString title, OverlayDialogRole role = OverlayDialogRole::Normal,
                        std::function<void()> action = {})
        : title(std::move(title)), role(role), action(std::move(action))
    {
    }
};

// One text link under the message; a click reaches the presenter as a plain button with this
// title and action, so the dialog closes first.
struct OverlayDialogLink {
    QString title;
    std::function<void()> action;
};

// One modal dialog request. Two requests with the same id are the same request, whatever their
// content: the presenter drops the second while the first is shown or queued.
struct OverlayDialog {
    QString id;
    QString title;
    std::optional<QString> message;
    std::optional<OverlayDialogIcon> icon;
    QList<OverlayDialogButton> buttons;
    std::optional<OverlayDialogLink> link;
    OverlayDialogLayout buttonLayout = OverlayDialogLayout::Automatic;
    bool dismissOnTapOutside = true;
    bool opaqueCard = false;
    // Higher is shown first; ordinary dialogs use 0, the connection-health ones 10.
    qint64 priority = 0;
    // Return with no button focused presses the cancel button, not the first primary one: for a
    // question whose "yes" a key meant for something else must not give.
    bool cancelIsDefault = false;
    // For so long after it comes up the dialog takes no press, key or click (a key held down, a
    // click meant for what was under it, answer nothing).
    std::chrono::milliseconds ignoresInputFor{0};

    // The first button of role cancel, if any: what a click outside the card or a cancel
    // request hands to the presenter.
    std::optional<OverlayDialogButton> cancelButton() const;
};

} // namespace ui
