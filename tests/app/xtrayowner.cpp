/*
 * Acts as a system tray on an X display, over an Xlib connection of its own. The constructor opens
 * that connection and interns the atoms; with no display the pointer stays null and the methods
 * return without calling the server. Call take() before announce(), because the message carries
 * the window that take() creates. Dock requests are read off the event queue and gathered in
 * docks, and go() ends the tray in one of three ways.
 */
#include "xtrayowner.h"

#include <X11/Xlib.h>

#include <string>

namespace xtray {

namespace {

// An icon window already gone answers with an error; Xlib's default handler would end the test.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

struct Owner::X {
    Display *display = nullptr;
    Window window = 0;
    Atom selection = 0;
    Atom opcode = 0;
    std::vector<unsigned long> docks;
};

Owner::Owner() : m_x(new X)
{
    m_x->display = XOpenDisplay(nullptr);
    if (!m_x->display) return;
    // The selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_x->display));
    m_x->selection = XInternAtom(m_x->display, name.c_str(), False);
    m_x->opcode = XInternAtom(m_x->display, "_NET_SYSTEM_TRAY_OPCODE", False);
}

Owner::~Owner()
{
    if (m_x->display) XCloseDisplay(m_x->display);
    delete m_x;
}

bool Owner::connected() const
{
    return m_x->display != nullptr;
}

bool Owner::take()
{
    if (!m_x->display) return false;
    if (!m_x->window)
        m_x->window = XCreateSimpleWindow(m_x->display, DefaultRootWindow(m_x->display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(m_x->display, m_x->selection, m_x->window, CurrentTime);
    // XSetSelectionOwner gives no verdict, so the server is asked who the owner is now.
    return XGetSelectionOwner(m_x->display, m_x->selection) == m_x->window;
}

void Owner::announce()
{
    if (!m_x->display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(m_x->display);
    event.xclient.message_type = XInternAtom(m_x->display, "MANAGER", False);
    // Format 32 makes the data an array of longs, the l[] filled in below.
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = long(m_x->selection);
    event.xclient.data.l[2] = long(m_x->window);
    XSendEvent(m_x->display, DefaultRootWindow(m_x->display), False, StructureNotifyMask, &event);
    XSync(m_x->display, False);
}

std::vector<unsigned long> Owner::dockRequests()
{
    if (!m_x->display) return m_x->docks;
    // A request to dock comes to the tray's window as a client message with no event mask, which
    // the server hands to the window's creator: this connection. (Everything the server has sent
    // it so far, after a round trip.)
    XSync(m_x->display, False);
    // Events other than dock requests are taken off the queue and dropped.
    while (XPending(m_x->display) > 0) {
        XEvent event;
        XNextEvent(m_x->display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == m_x->opcode &&
            event.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */)
            m_x->docks.push_back(static_cast<unsigned long>(event.xclient.data.l[2]));
    }
    return m_x->docks;
}

bool Owner::exists(unsigned long window)
{
    if (!m_x->display) return false;
    // Errors of earlier requests arrive during this round trip, under the previous handler, so the
    // ignoring one covers just the query below.
    XSync(m_x->display, False);
    auto *previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes;
    const bool found = XGetWindowAttributes(m_x->display, Window(window), &attributes) != 0;
    XSync(m_x->display, False);
    XSetErrorHandler(previous);
    return found;
}

void Owner::go(Going how)
{
    if (!m_x->display) return;
    switch (how) {
    case Going::Released:
        XSetSelectionOwner(m_x->display, m_x->selection, None, CurrentTime);
        XSync(m_x->display, False);
        break;
    case Going::WindowDestroyed:
        // The server clears the selection's owner when the owning window is destroyed, without a
        // release by the client.
        XDestroyWindow(m_x->display, m_x->window);
        XSync(m_x->display, False);
        break;
    case Going::ClientGone:
        XCloseDisplay(m_x->display);
        // The null pointer stops later calls and keeps the destructor from closing the connection
        // twice.
        m_x->display = nullptr;
        break;
    }
}

} // namespace xtray
