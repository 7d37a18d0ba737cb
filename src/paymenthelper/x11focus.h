#pragma once

// Gives the X server's keyboard focus to `window` on `display` (an Xlib Display), as of the server
// time `time`: the server ignores the request when its keyboard moved after that time. Its own
// file, away from Xlib's macros, which clash with Qt's names.
void focusX11Window(void *display, unsigned long window, unsigned long time);
