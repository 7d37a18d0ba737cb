/*
 * Builds the three kinds of dialog icon and finds the button that stands for a cancel.
 */
#include "ui/overlay/overlaydialog.h"

namespace ui {

OverlayDialogIcon OverlayDialogIcon::badge(const QString &systemName, std::optional<QColor> tint)
{
    return {Kind::Badge, systemName, std::move(tint), false};
}

OverlayDialogIcon OverlayDialogIcon::tile(const QString &systemName)
{
    return {Kind::Tile, systemName, {}, false};
}

OverlayDialogIcon OverlayDialogIcon::screenHint(bool animated)
{
    return {Kind::ScreenHint, {}, {}, animated};
}

std::optional<OverlayDialogButton> OverlayDialog::cancelButton() const
{
    // List order decides between several cancel buttons, and the caller gets a copy with its
    // action.
    for (const auto &button : buttons)
        if (button.role == OverlayDialogRole::Cancel) return button;
    return std::nullopt;
}

} // namespace ui
