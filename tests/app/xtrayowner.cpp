#include "xtrayowner.h"

#include <X11/Xlib.h>

#include <string>

namespace xtray {

struct Owner::X {
    Display *display = nullptr;
    Window window = 0;
    Atom selection = 0;
};

Owner::Owner() : m_x(new X)
{
    m_x->display = XOpenDisplay(nullptr);
    if (!m_x->display) return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_x->display));
    m_x->selection = XInternAtom(m_x->display, name.c_str(), False);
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
    m_x->window = XCreateSimpleWindow(m_x->display, DefaultRootWindow(m_x->display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(m_x->display, m_x->selection, m_x->window, CurrentTime);
    return XGetSelectionOwner(m_x->display, m_x->selection) == m_x->window;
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
        XDestroyWindow(m_x->display, m_x->window);
        XSync(m_x->display, False);
        break;
    case Going::ClientGone:
        XCloseDisplay(m_x->display);
        m_x->display = nullptr;
        break;
    }
}

} // namespace xtray
