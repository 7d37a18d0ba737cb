#pragma once

#include <QRect>

// The X display as a test of the payment browser's window sees it (its own file: Xlib's macros
// clash with Qt's names).
namespace xtest {

bool open();
// The first child window of `parent`, or 0.
unsigned long firstChild(unsigned long parent);
// The window `window` lies in, or 0.
unsigned long parentOf(unsigned long window);
// The top-level window the process `pid` shows (by the process it names as its own), or 0.
unsigned long windowOfProcess(long long pid);
// The window's place inside its parent.
QRect geometryOf(unsigned long window);
// The window that has the keyboard focus.
unsigned long inputFocus();
// Gives the keyboard focus to `window`.
void setInputFocus(unsigned long window);
// Presses and releases the key of `keysym` (with Shift held when `shift`) as a keyboard does
// (through XTEST); false without the extension.
bool pressKey(unsigned long keysym, bool shift);
// The same with Ctrl held.
bool pressControlKey(unsigned long keysym);
bool pressEscape();
// Holds the key of `keysym` down for `holdMs` (the server repeats it as a held key), then lets it go.
bool holdKey(unsigned long keysym, int holdMs);
// Tab, or Shift+Tab when `backward`.
bool pressTab(bool backward);
// Moves the pointer to `screenPoint` (through XTEST); false without the extension.
bool movePointer(const QPoint &screenPoint);
// Moves the pointer to `screenPoint` and clicks the left button there (through XTEST), holding it
// down for `holdMs`; false without the extension.
bool click(const QPoint &screenPoint, int holdMs = 20);

} // namespace xtest
