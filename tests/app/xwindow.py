#!/usr/bin/env python3
"""A window of the X display, found by its title, as a user's window manager would handle it.

    xwindow.py state TITLE   prints "viewable", "hidden" or "none"
    xwindow.py close TITLE   asks the window to close (WM_DELETE_WINDOW), as its close button does
    xwindow.py icon TITLE    prints the sizes of the icon the window gives its window manager
                             (_NET_WM_ICON), for example "16x16 32x32", or nothing
    xwindow.py serve         reads such commands from its input, a line each ("state Velmora"),
                             and answers each with one line: what the command prints (an empty
                             line for no icon), "closed" for a close that found its window,
                             "none" for one that did not.
                             A test that looks often starts Python once instead of every time.
                             There "resizing TITLE" answers "resizing" and from then on resizes
                             the window, back and forth, as a hand dragging its corner does, until
                             the display goes away; the helper then ends.
"""
import ctypes
import ctypes.util
import os
import sys
import time

try:
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
except OSError:  # find_library runs ldconfig and compilers: only where the usual name fails
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]


x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
x.XFree.argtypes = [ctypes.c_void_p]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(ERROR_HANDLER)
x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]


def size(display, window):
    attrs = Attributes()
    if not x.XGetWindowAttributes(display, window, ctypes.byref(attrs)):
        return 0, attrs
    return attrs.width * attrs.height, attrs


def matches(display, window, title, out):
    name = ctypes.c_char_p()
    if x.XFetchName(display, window, ctypes.byref(name)) and name.value == title.encode():
        out.append(window)
    root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if x.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                    ctypes.byref(count)):
        for i in range(count.value):
            matches(display, children[i], title, out)


def find(display, root, title):
    """The largest window with that title (an application may own small helper windows too)."""
    found = []
    matches(display, root, title, found)
    return max(found, key=lambda w: size(display, w)[0]) if found else None


def icon_sizes(display, window):
    """The sizes in _NET_WM_ICON: a list of width, height and width * height pixels, repeated."""
    kind, fmt, count, rest = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    atom = x.XInternAtom(display, b"_NET_WM_ICON", 0)
    if x.XGetWindowProperty(display, window, atom, 0, 1 << 24, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                            ctypes.byref(count), ctypes.byref(rest), ctypes.byref(data)) != 0 or not data:
        return []
    values = [data[i] for i in range(count.value)]
    x.XFree(data)
    sizes, i = [], 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        if w * h == 0 or i + 2 + w * h > len(values):
            break
        sizes.append("%dx%d" % (w, h))
        i += 2 + w * h
    return sizes


def run(display, command, title):
    """What the command prints, and its exit code."""
    window = find(display, x.XDefaultRootWindow(display), title)
    if command == "state":
        if not window:
            return "none", 0
        _, attrs = size(display, window)
        return ("viewable" if attrs.map_state == 2 else "hidden"), 0
    if not window:
        return None, 1
    if command == "icon":
        return " ".join(icon_sizes(display, window)), 0
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XSync(display, 0)
    return None, 0


def resize_until_the_display_goes(display, title):
    """Resizes the window back and forth, each size seen by the server, until the display goes
    away (the connection's end ends the helper)."""
    gone = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(lambda d: os._exit(0))
    x.XSetIOErrorHandler(gone)
    window = find(display, x.XDefaultRootWindow(display), title)
    if not window:
        print("none", flush=True)
        return
    _, attrs = size(display, window)
    print("resizing", flush=True)
    step = 0
    while True:
        step = (step + 1) % 20
        grow = step if step < 10 else 20 - step
        x.XResizeWindow(display, window, attrs.width + 8 * grow, attrs.height + 6 * grow)
        x.XSync(display, 0)
        time.sleep(0.005)


def serve(display):
    for line in sys.stdin:
        command, _, title = line.strip().partition(" ")
        if command == "resizing" and title:
            resize_until_the_display_goes(display, title)
            continue
        if command not in COMMANDS or not title:
            print("usage", flush=True)
            continue
        out, code = run(display, command, title)
        if command == "close":
            out = "closed" if code == 0 else "none"
        print(out or "", flush=True)
    return 0


COMMANDS = ("state", "close", "icon")


def main():
    serving = sys.argv[1:] == ["serve"]
    if not serving and (len(sys.argv) != 3 or sys.argv[1] not in COMMANDS):
        print(__doc__, file=sys.stderr)
        return 2
    display = x.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 1
    if serving:
        return serve(display)
    out, code = run(display, sys.argv[1], sys.argv[2])
    if out is not None:
        print(out)
    return code


sys.exit(main())
