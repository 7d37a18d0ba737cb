#pragma once

#include <QRect>

// The X display as a test of the payment browser's window sees it (its own file: Xlib's macros
// clash with Qt's names).
namespace xtest {

bool open();
// The first child window of `parent`, or 0.
unsigned long firstChild(unsigned long parent);
// The window's place inside its parent.
QRect geometryOf(unsigned long window);
// The window that has the keyboard focus.
unsigned long inputFocus();
// Gives the keyboard focus to `window`.
void setInputFocus(unsigned long window);
// Presses and releases Escape as a keyboard does (through XTEST); false without the extension.
bool pressEscape();

} // namespace xtest
