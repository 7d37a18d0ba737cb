#include "platform/tray/x11traywatch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace platform {

namespace {

// XFixes' selection event as the server sends it (its header for XCB is not needed for three
// fields).
struct SelectionNotifyWire {
    uint8_t responseType;
    uint8_t subtype;
    uint16_t sequence;
    uint32_t window;
    uint32_t owner;
    uint32_t selection;
};

} // namespace

// The watch reads the application's own connection to the X server (Qt's), as Qt's events pass:
// the tray's selection events and Qt's own about the tray (its window destroyed) come in the
// order the server sent them, so Qt has seen a tray's end before this watch sees the next one
// come. (On a connection of the watch's own, the two arrived in either order: a new tray could
// get the icon from QtTray and then again from Qt's icon, which makes its window anew when it
// learns late that the old tray's window went.)
struct X11TrayWatch::Connection final : QAbstractNativeEventFilter {
    X11TrayWatch *watch = nullptr;
    Display *display = nullptr; // Qt's
    Atom selection = 0;
    Atom manager = 0;
    int eventBase = 0;
    // The selection's owner at the last look (None: no tray).
    Window owner = 0;
    bool lookDue = false;

    // The owner as it is now: an event may be older than the last look (a client that closed a
    // while ago, a tray since replaced), and the same owner is no change.
    void look()
    {
        lookDue = false;
        const Window now = XGetSelectionOwner(display, selection);
        if (now == owner) return;
        owner = now;
        emit watch->changed();
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const int kind = event->response_type & 0x7f;
        if (kind == eventBase + XFixesSelectionNotify) {
            if (static_cast<const SelectionNotifyWire *>(message)->selection != selection) return false;
            // Looked at once the events read with this one have passed: Qt learns of a tray's
            // end (its window destroyed) right after the selection's news of it, and its icon
            // must have let go of that tray before it is shown for the next.
            if (!lookDue) {
                lookDue = true;
                QMetaObject::invokeMethod(
                    watch, [this] { look(); }, Qt::QueuedConnection);
            }
            return true;
        }
        // A tray that takes the selection tells every client so (MANAGER on the root window).
        // Qt's embedded icon answers that by destroying its icon window and asking the tray to
        // dock a new one; QtTray shows the icon anew as the selection changes hands already, so
        // the tray would dock it twice, the first window gone a moment later (an empty slot in a
        // tray that keeps its slots). The selection's owner is the one account of a tray that
        // comes: Qt does not hear the announcement.
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto *client = static_cast<const xcb_client_message_event_t *>(message);
            return client->format == 32 && client->type == manager && client->data.data32[1] == selection;
        }
        return false;
    }
};

X11TrayWatch::X11TrayWatch(QObject *parent) : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display) return;
    auto x = std::make_unique<Connection>();
    x->watch = this;
    x->display = display;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &x->eventBase, &errorBase)) return;
    // The display's default screen's tray (the screen the application shows on, DISPLAY).
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    x->selection = XInternAtom(display, name.constData(), False);
    x->manager = XInternAtom(display, "MANAGER", False);
    // Filtered and asked for before the first look, so that no change falls between the two.
    qGuiApp->installNativeEventFilter(x.get());
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), x->selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    x->owner = XGetSelectionOwner(display, x->selection);
    m_x = std::move(x);
}

X11TrayWatch::~X11TrayWatch()
{
    // The selection's events go on coming (the server keeps one choice of them per client, which a
    // later watch shares); Qt reads past them.
    if (m_x && qGuiApp) qGuiApp->removeNativeEventFilter(m_x.get());
}

bool X11TrayWatch::isPresent() const
{
    return m_x && m_x->owner != 0;
}

} // namespace platform
