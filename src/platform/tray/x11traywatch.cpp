#include "platform/tray/x11traywatch.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform {

struct X11TrayWatch::Connection {
    Display *display = nullptr;
    Atom selection = 0;
    int eventBase = 0;
    ~Connection()
    {
        if (display) XCloseDisplay(display);
    }
};

X11TrayWatch::X11TrayWatch(QObject *parent) : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto x = std::make_unique<Connection>();
    // The display the application shows on (DISPLAY), and its default screen's tray.
    x->display = XOpenDisplay(nullptr);
    if (!x->display) return;
    int errorBase = 0;
    if (!XFixesQueryExtension(x->display, &x->eventBase, &errorBase)) return;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(x->display));
    x->selection = XInternAtom(x->display, name.constData(), False);
    // Asked for before the first look, so that no change falls between the two.
    XFixesSelectSelectionInput(x->display, DefaultRootWindow(x->display), x->selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(x->display);
    m_x = std::move(x);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_x->display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11TrayWatch::read);
}

X11TrayWatch::~X11TrayWatch() = default;

bool X11TrayWatch::isPresent() const
{
    return m_x && XGetSelectionOwner(m_x->display, m_x->selection) != 0;
}

void X11TrayWatch::read()
{
    bool moved = false;
    // Everything the server has sent (XPending reads what has come on the socket).
    while (XPending(m_x->display) > 0) {
        XEvent event;
        XNextEvent(m_x->display, &event);
        if (event.type == m_x->eventBase + XFixesSelectionNotify) moved = true;
    }
    if (moved) emit changed();
}

} // namespace platform
