#pragma once

#include <functional>

class QAccessibleEvent;

// The program's window's activation as a screen reader hears it. The window counts as active
// while it or the page's window in it has the keyboard, and the keyboard moves between the two
// (the page coming back, a notice of the program's over the page): each such move is an
// activation event of one of them, which a reader would hear as the window coming back. So a
// window's activation or deactivation is passed on (through `pass`) as the program's window's,
// and only when its state has changed since the last one passed on.
// Whether `event` was such an event (passed on or held back); false for any other.
bool passWindowActivation(QAccessibleEvent *event, const std::function<void(QAccessibleEvent *)> &pass);
