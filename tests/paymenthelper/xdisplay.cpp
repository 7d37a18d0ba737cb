/*
 * Looks up windows on the X server and feeds it input, over one connection that open() makes and
 * the other functions share. open() has to return true first, as the others pass the connection on
 * without testing it. Window and focus calls go through Xlib; keys, motion and clicks go through
 * XTEST functions looked up by name at run time, and report false when the lookup fails.
 */
#include "xdisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

namespace xtest {

namespace {

Display *g_dpy = nullptr;

} // namespace

bool open()
{
    // A repeated call keeps the connection already made; after a failure the next call tries
    // again.
    if (!g_dpy) g_dpy = XOpenDisplay(nullptr);
    return g_dpy != nullptr;
}

unsigned long firstChild(unsigned long parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(g_dpy, parent, &root, &up, &children, &n)) return 0;
    // XQueryTree lists children from the bottom of the stack up, so this is the lowest one. The id
    // is read before the list is freed.
    const unsigned long child = n > 0 ? children[0] : 0;
    if (children) XFree(children);
    return child;
}

unsigned long parentOf(unsigned long window)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(g_dpy, window, &root, &up, &children, &n)) return 0;
    if (children) XFree(children);
    // The root window has no parent, so it gives 0 just as a failed query does.
    return up;
}

unsigned long windowOfProcess(long long pid)
{
    // True asks for the atom only if it already exists: when no client has named it, no window can
    // carry the property.
    const Atom pidAtom = XInternAtom(g_dpy, "_NET_WM_PID", True);
    if (pidAtom == None) return 0;
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(g_dpy, DefaultRootWindow(g_dpy), &root, &up, &children, &n)) return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // Xlib hands format 32 items over as C longs, 8 bytes each on 64-bit Linux, so the value
        // is read as unsigned long and not as a 32-bit integer.
        if (XGetWindowProperty(g_dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count == 1 &&
            static_cast<long long>(*reinterpret_cast<unsigned long *>(data)) == pid) {
            XWindowAttributes a{};
            // A process may also own windows it has not mapped; those are passed over and the
            // search goes on.
            if (XGetWindowAttributes(g_dpy, children[i], &a) && a.map_state == IsViewable) found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

QRect geometryOf(unsigned long window)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(g_dpy, window, &a)) return {};
    return QRect(a.x, a.y, a.width, a.height);
}

unsigned long inputFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(g_dpy, &focus, &revert);
    // Besides a window id this can be None (0) or PointerRoot (1).
    return focus;
}

void setInputFocus(unsigned long window)
{
    // Should the window stop being viewable, the focus passes to its closest viewable ancestor.
    XSetInputFocus(g_dpy, window, RevertToParent, CurrentTime);
    XFlush(g_dpy);
}

namespace {

void *xtst()
{
    // Loaded on the first call only; a failed load is remembered as null and not tried again.
    static void *library = dlopen("libXtst.so.6", RTLD_NOW);
    return library;
}

// `keysym` pressed and released with the key of `modifier` (0: none) held.
bool pressWith(unsigned long keysym, unsigned long modifier)
{
    using KeyFn = int (*)(Display *, unsigned int, Bool, unsigned long);
    auto key = xtst() ? reinterpret_cast<KeyFn>(dlsym(xtst(), "XTestFakeKeyEvent")) : nullptr;
    if (!key) return false;
    const unsigned int code = XKeysymToKeycode(g_dpy, keysym);
    const unsigned int held = modifier ? XKeysymToKeycode(g_dpy, modifier) : 0;
    // The modifier goes down first and up last, so that both events of the key fall within it. For
    // Shift+Tab: Shift down, Tab down, Tab up 20 ms later, Shift up.
    if (held) key(g_dpy, held, True, 0);
    key(g_dpy, code, True, 0);
    key(g_dpy, code, False, 20);
    if (held) key(g_dpy, held, False, 0);
    XFlush(g_dpy);
    return true;
}

} // namespace

bool pressKey(unsigned long keysym, bool shift)
{
    return pressWith(keysym, shift ? XK_Shift_L : 0);
}

bool pressControlKey(unsigned long keysym)
{
    return pressWith(keysym, XK_Control_L);
}

bool pressEscape()
{
    return pressKey(XK_Escape, false);
}

bool holdKey(unsigned long keysym, int holdMs)
{
    using KeyFn = int (*)(Display *, unsigned int, Bool, unsigned long);
    auto key = xtst() ? reinterpret_cast<KeyFn>(dlsym(xtst(), "XTestFakeKeyEvent")) : nullptr;
    if (!key) return false;
    const unsigned int code = XKeysymToKeycode(g_dpy, keysym);
    key(g_dpy, code, True, 0);
    // Without this flush the press could wait in Xlib's buffer through the sleep and reach the
    // server together with the release.
    XFlush(g_dpy);
    // (The server repeats a key only while it is down in its own time: the release waits here.)
    usleep(static_cast<useconds_t>(holdMs) * 1000);
    key(g_dpy, code, False, 0);
    XFlush(g_dpy);
    return true;
}

bool pressTab(bool backward)
{
    return pressKey(XK_Tab, backward);
}

bool movePointer(const QPoint &screenPoint)
{
    using MotionFn = int (*)(Display *, int, int, int, unsigned long);
    auto move = xtst() ? reinterpret_cast<MotionFn>(dlsym(xtst(), "XTestFakeMotionEvent")) : nullptr;
    if (!move) return false;
    // Screen -1 means the one the pointer is on.
    move(g_dpy, -1, screenPoint.x(), screenPoint.y(), 0);
    XFlush(g_dpy);
    return true;
}

bool click(const QPoint &screenPoint, int holdMs)
{
    using MotionFn = int (*)(Display *, int, int, int, unsigned long);
    using ButtonFn = int (*)(Display *, unsigned int, Bool, unsigned long);
    auto move = xtst() ? reinterpret_cast<MotionFn>(dlsym(xtst(), "XTestFakeMotionEvent")) : nullptr;
    auto button = xtst() ? reinterpret_cast<ButtonFn>(dlsym(xtst(), "XTestFakeButtonEvent")) : nullptr;
    if (!move || !button) return false;
    move(g_dpy, -1, screenPoint.x(), screenPoint.y(), 0);
    // The last argument delays the event in milliseconds: with holdMs 20 the press comes 20 ms
    // after the motion and the release 20 ms after that. The server does the waiting, so click()
    // can return before the button is up.
    button(g_dpy, 1, True, 20);
    button(g_dpy, 1, False, static_cast<unsigned long>(holdMs));
    XFlush(g_dpy);
    return true;
}

} // namespace xtest
