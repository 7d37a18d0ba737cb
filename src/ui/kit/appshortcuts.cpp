/*
 * Tells a Quit press from the platform's binding or from Q with Ctrl as the only main modifier,
 * ignoring others.
 */
#include "ui/kit/appshortcuts.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace ui {

bool isQuitKey(const QKeyEvent &key)
{
    constexpr Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    return key.matches(QKeySequence::Quit) ||
           (key.key() == Qt::Key_Q && (key.modifiers() & held) == Qt::ControlModifier);
}

} // namespace ui
