/*
 * Requests the focus change, then flushes Xlib's output buffer so the request leaves at once.
 */
#include "x11focus.h"

#include <X11/Xlib.h>

void focusX11Window(void *display, unsigned long window, unsigned long time)
{
    auto *d = static_cast<Display *>(display);
    ::XSetInputFocus(d, window, RevertToParent, time);
    ::XFlush(d);
}
