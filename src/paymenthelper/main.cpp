// The payment browser, a program of its own that the client starts when a payment page is shown
// and ends when the page goes (see subscription/paymentbrowserprocess.h for its protocol).
//   velmora-payment --url URL [--theme light|dark] [--locale NAME] [--parent-window ID]
//                   [--place X,Y,W,H,SCALE]
// On X11 its window lies inside the client's window (ID) over the page's rectangle, and the
// program ends when that window is destroyed; elsewhere it is a window of its own of the page's
// size. (Not "--geometry": the application object takes that one for its first window.) Its
// window, header, page and error card are on the accessibility bus under its own application.
#include "pagenodes.h"
#include "pageslot.h"
#include "subscription/browsermodel.h"
#include "subscription/webengine.h"
#include "ui/kit/appshortcuts.h"
#include "ui/kit/drawnitemaccessible.h"
#include "ui/kit/focusnavigator.h"
#include "ui/kit/linkopener.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "framestops.h"
#include "x11focus.h"

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QAccessibleObject>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuick/private/qaccessiblequickview_p.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unistd.h>
#include <xcb/xcb.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_PaymentHelperPlugin)

namespace {

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Placement {
    QRect rect;
    double scale = 1;
};

// "X Y W H SCALE" (separated by blanks or commas); nothing for anything out of range.
std::optional<Placement> readPlacement(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[ ,]"));
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    if (parts.size() != 5) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok || v[i] < -32768 || v[i] > 32767) return std::nullopt;
    }
    bool ok = false;
    const double scale = parts[4].toDouble(&ok);
    if (!ok || !(scale >= 0.1 && scale <= 10) || v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return Placement{QRect(v[0], v[1], v[2], v[3]), scale};
}

// A window id as the client writes it: a decimal number above 0.
std::optional<WId> readWindowId(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qulonglong id = text.toULongLong(&ok);
    if (!ok || id == 0) return std::nullopt;
    return WId(id);
}

// Whether the window system has a window of that id. Only X11 is asked (where the program lies in
// the window); elsewhere the id is not used and any is taken.
bool windowExists(WId id)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    if (id > std::numeric_limits<xcb_window_t>::max()) return false;
    xcb_connection_t *connection = x11->connection();
    xcb_generic_error_t *error = nullptr;
    xcb_get_window_attributes_reply_t *reply =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, xcb_window_t(id)), &error);
    const bool exists = reply != nullptr;
    std::free(error);
    std::free(reply);
    return exists;
}

// A window of `size` whose top corners are rounded by `radius`, as the sheet it lies in.
QRegion roundedTop(QSize size, int radius)
{
    QRegion region(0, 0, size.width(), size.height());
    if (radius <= 0 || 2 * radius > size.width() || radius > size.height()) return region;
    const int d = 2 * radius;
    region -= QRegion(0, 0, radius, radius) - QRegion(0, 0, d, d, QRegion::Ellipse);
    region -= QRegion(size.width() - radius, 0, radius, radius) - QRegion(size.width() - d, 0, d, d, QRegion::Ellipse);
    return region;
}

// The browser's window on the bus, where it is on the screen: Qt Quick gives a window's place in
// its parent, which for a window inside the client's is not the screen's.
class WindowAccessible : public QAccessibleQuickWindow {
public:
    using QAccessibleQuickWindow::QAccessibleQuickWindow;
    QRect rect() const override
    {
        const QWindow *w = static_cast<QWindow *>(object());
        return QRect(w->mapToGlobal(QPoint()), w->size());
    }
    // Active too while the page's window (a child of this one) has the keyboard: a screen reader
    // looks for the focus in the active window.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickWindow::state();
        if (QWindow *focus = QGuiApplication::focusWindow();
            focus && static_cast<QWindow *>(object())->isAncestorOf(focus))
            state.active = true;
        return state;
    }
};

// The program's application as a screen reader sees it. Qt lists only top-level windows under
// the application, and the browser's window is a child of the client's: it is listed here
// whatever its parent, so that its header, page and error card can be reached.
class ProgramAccessible : public QAccessibleApplication {
public:
    static inline QPointer<QQuickWindow> window;

    static QAccessibleInterface *factory(const QString &, QObject *object)
    {
        if (!object) return nullptr;
        if (object == qApp) return new ProgramAccessible;
        return object == window ? new WindowAccessible(window) : nullptr;
    }

    int childCount() const override { return root() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override { return index == 0 ? root() : nullptr; }
    int indexOfChild(const QAccessibleInterface *child) const override { return child && child == root() ? 0 : -1; }

private:
    static QAccessibleInterface *root() { return window ? window->accessibleRoot() : nullptr; }
};

// Ends the program when its window is destroyed from outside: the client's window that it lies
// in went (the client was killed, or lost its display), and with it this one, whether or not the
// input has closed yet.
class WindowWatch : public QAbstractNativeEventFilter {
public:
    explicit WindowWatch(WId window) : m_window(window) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) == XCB_DESTROY_NOTIFY &&
            reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == m_window)
            QCoreApplication::quit();
        return false;
    }

private:
    WId m_window;
};

// Tells `moved` when the window the program lies in, or a window that one lies in (the window
// manager's frame), moves on the screen: those moves leave the program's own windows where they
// are in their parents. The window system reports them (a window manager moving a framed window
// reports it to the client's window as well); nothing is asked for in between.
class HostMoves : public QAbstractNativeEventFilter {
public:
    HostMoves(xcb_connection_t *connection, xcb_window_t host, std::function<void()> moved)
        : m_connection(connection), m_host(host), m_moved(std::move(moved))
    {
        watchAncestors();
    }
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY:
            if (m_watched.contains(reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window)) m_moved();
            break;
        case XCB_REPARENT_NOTIFY:
            // Framed anew (a window manager came, or went): the frames to follow are others.
            if (m_watched.contains(reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window)) {
                watchAncestors();
                m_moved();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The host and each window above it, up to the screen's root, report their moves here. What
    // this connection already asked of them is kept.
    void watchAncestors()
    {
        m_watched.clear();
        xcb_window_t window = m_host;
        for (int depth = 0; window != XCB_WINDOW_NONE && depth < 32; ++depth) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
            if (!tree) break;
            const xcb_window_t root = tree->root;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (window == root) break;
            uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            if (xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, window), nullptr)) {
                mask |= a->your_event_mask;
                std::free(a);
            }
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
            m_watched.insert(window);
            window = parent;
        }
        xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_host;
    std::function<void()> m_moved;
    QSet<xcb_window_t> m_watched;
};

// Tells `lost` when the X server moves the keyboard from the program's windows to the window the
// program lies in (the client's), and the client's window then has it: nothing there takes keys
// while the program's window covers its page. A desktop that activates the client's window a
// moment after the program took the keyboard at its opening (a fresh client's window) leaves it
// there; the client hears no activation of its own window in that, so the program asks again.
// When the keyboard goes to any other window (another application's), the program notes that it
// left (keyboardLeft()), and takes it no more until the user comes back.
class KeyboardLost : public QAbstractNativeEventFilter {
public:
    KeyboardLost(xcb_connection_t *connection, xcb_window_t host, std::function<void()> lost)
        : m_connection(connection), m_host(host), m_lost(std::move(lost))
    {
    }
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_FOCUS_OUT) return false;
        const auto *out = reinterpret_cast<const xcb_focus_out_event_t *>(event);
        // Not a grab's coming or going (the keyboard comes back as the grab ends), nor a move into
        // a window of the program's own.
        if ((out->mode != XCB_NOTIFY_MODE_NORMAL && out->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) ||
            out->detail == XCB_NOTIFY_DETAIL_INFERIOR)
            return false;
        xcb_get_input_focus_reply_t *focus =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        if (!focus) return false;
        const xcb_window_t now = focus->focus;
        std::free(focus);
        if (now == m_host) {
            // Moved to a window this one lies in.
            if (out->mode == XCB_NOTIFY_MODE_NORMAL && out->detail == XCB_NOTIFY_DETAIL_ANCESTOR) m_lost();
            return false;
        }
        if (!isOwnWindow(now)) keyboardLeft();
        return false;
    }

private:
    static bool isOwnWindow(xcb_window_t window)
    {
        if (window == XCB_WINDOW_NONE) return false;
        const QWindowList windows = QGuiApplication::allWindows();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [window](const QWindow *w) { return w->handle() && w->winId() == window; });
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_host;
    std::function<void()> m_lost;
};

// Terminated (the client does so when the program has not ended 3 s after its input closed):
// the desktop's answers still awaited end with it, and the signal then does what it would have.
void terminated(int signal)
{
    ui::LinkOpener::endSchemeChecks();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool isTheme(const QString &name)
{
    return name == QLatin1String("light") || name == QLatin1String("dark");
}

void setTheme(const QString &name)
{
    if (isTheme(name)) ui::Theme::shared().setSetting(name);
}

// The browser's window, and what the client tells it.
class Browser : public QObject {
    Q_OBJECT
public:
    Browser(QQuickView &view, bool embedded) : m_view(view), m_embedded(embedded)
    {
        view.installEventFilter(this);
        if ((m_slot = view.rootObject() ? view.rootObject()->findChild<PageSlot *>() : nullptr)) {
            m_page = m_slot->pageWindow();
            m_page->installEventFilter(this);
        }
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &Browser::readInput);
    }

    void place(Placement p)
    {
        // No larger than the screen holds: a window of the largest size the window system takes
        // is more than the software renderer can draw.
        if (const QScreen *screen = m_view.screen()) {
            const QSize most = screen->virtualSize();
            if (p.rect.width() > most.width() || p.rect.height() > most.height()) {
                qWarning("the page's place (%dx%d) is larger than the screen (%dx%d): it is bounded to the screen",
                         p.rect.width(), p.rect.height(), most.width(), most.height());
                p.rect.setSize(p.rect.size().boundedTo(most));
            }
        }
        if (QQuickItem *root = m_view.rootObject()) root->setProperty("contentScale", p.scale);
        if (m_embedded) {
            m_view.setGeometry(p.rect);
            m_view.setMask(
                roundedTop(p.rect.size(), qRound(ui::Theme::shared().property("radiusSheet").toInt() * p.scale)));
        } else
            m_view.resize(p.rect.size());
    }

    // A window inside another program's window gets the keyboard only when it asks the X server.
    // `back`: into the page if the keyboard was there last (a click takes it where it clicks).
    // Only when the user came to the program (its opening, a click, the client's window
    // activated), which each caller notes first: never from another application.
    void takeFocus(bool back = true)
    {
        if (!keyboardHeld()) return;
        if (back && m_slot && m_slot->returnToPage()) return;
        m_view.requestActivate();
        if (!m_embedded) return;
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            focusX11Window(x11->display(), m_view.winId(), keyboardStamp());
        }
    }

public slots:
    void completed() { say("completed"); }
    void backAtRoot() { say("backAtRoot"); }
    void escapePressed() { say("escape"); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &m_view && (!m_page || watched != m_page)) return false;
        if (watched == &m_view && event->type() == QEvent::MouseButtonPress &&
            QGuiApplication::focusWindow() != &m_view) {
            keyboardBack(static_cast<QMouseEvent *>(event)->timestamp());
            takeFocus(false);
        }
        noteUse(*event);
        // The client's own shortcuts work whatever has the keyboard: while this window has it, they
        // go to the client before the page or the header sees them.
        if (event->type() == QEvent::KeyPress && ui::isQuitKey(*static_cast<QKeyEvent *>(event))) {
            if (!static_cast<QKeyEvent *>(event)->isAutoRepeat()) say("key Ctrl+Q");
            return true;
        }
        return false;
    }

private:
    void readInput()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            // The client closed the page, or has gone.
            m_input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, n);
        qsizetype eol;
        while ((eol = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(eol)).trimmed();
            m_pending.remove(0, eol + 1);
            handle(line);
        }
        if (m_pending.size() > 1024) m_pending.clear();
    }

    void handle(const QString &line)
    {
        if (line.startsWith(QLatin1String("geometry "))) {
            if (const auto p = readPlacement(line.mid(9))) {
                place(*p);
                if (!m_view.isVisible()) m_view.show();
            }
        } else if (line == QLatin1String("focus")) {
            // (The client's window was activated: the user came back to it.)
            keyboardBack();
            if (m_view.isVisible()) takeFocus();
        } else if (line == QLatin1String("keyboard")) {
            ui::FocusNavigator::shared().setKeyboardActive(true);
        } else if (line == QLatin1String("hide")) {
            m_view.hide();
        } else if (line.startsWith(QLatin1String("theme "))) {
            setTheme(line.mid(6));
        } else if (line == QLatin1String("ping")) {
            m_toldUse = false;
            say("pong");
        }
    }

    // The user's own key, click, touch or wheel in the window (not the Tab the program sends on
    // into the page): the client hears "active" once between two of its pings, and keeps asking
    // often while the page is in use.
    void noteUse(const QEvent &event)
    {
        if (m_toldUse) return;
        switch (event.type()) {
        case QEvent::KeyPress:
            if (FrameStops::isSentTab(event)) break;
            m_toldUse = true;
            say("active");
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::Wheel:
            m_toldUse = true;
            say("active");
            break;
        default:
            break;
        }
    }

    QQuickView &m_view;
    // The page's place, and its window inside this one.
    QPointer<PageSlot> m_slot;
    QPointer<QQuickWindow> m_page;
    bool m_embedded;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_pending;
    // "active" was said since the client's last ping.
    bool m_toldUse = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // The page's content on the accessibility bus (the engine keeps it off on Linux unless asked;
    // it builds its tree only while a screen reader is listening).
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    QAccessible::installFactory(&ProgramAccessible::factory);
    installPageSlotAccessibility();
    installFocusEvents();
    subscription::prepareWebEngine();
    QGuiApplication app(argc, argv);
    struct sigaction onTerminate {};
    onTerminate.sa_handler = terminated;
    sigemptyset(&onTerminate.sa_mask);
    ::sigaction(SIGTERM, &onTerminate, nullptr);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));

    QCommandLineParser parser;
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("The page to show."),
                                       QStringLiteral("url"));
    const QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("light or dark."),
                                         QStringLiteral("name"));
    const QCommandLineOption localeOption(QStringLiteral("locale"), QStringLiteral("The client's locale."),
                                          QStringLiteral("name"));
    const QCommandLineOption parentOption(QStringLiteral("parent-window"),
                                          QStringLiteral("The client's window to lie in (X11)."), QStringLiteral("id"));
    const QCommandLineOption geometryOption(QStringLiteral("place"),
                                            QStringLiteral("The page's rectangle in that window and its scale."),
                                            QStringLiteral("x,y,w,h,scale"));
    parser.addOptions({urlOption, themeOption, localeOption, parentOption, geometryOption});
    // A start the program cannot follow ends it with a line on its error output and status 2,
    // before anything shows.
    const auto badStart = [](const QString &why) {
        std::fprintf(stderr, "velmora-payment: %s\n", qPrintable(why));
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments())) return badStart(parser.errorText());
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return badStart(
            QStringLiteral("\"%1\" is no option (the page goes with --url)").arg(extra.constFirst().left(64)));
    for (const QCommandLineOption &option : {urlOption, themeOption, localeOption, parentOption, geometryOption}) {
        if (parser.values(option).size() > 1)
            return badStart(QStringLiteral("--%1 is given more than once").arg(option.names().constFirst()));
    }
    const QUrl url(parser.value(urlOption), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return badStart(QStringLiteral("no page to show (--url)"));
    // (A web address names its host; any other address is refused with the page's error card.)
    const QString urlScheme = url.scheme().toLower();
    if ((urlScheme == QLatin1String("https") || urlScheme == QLatin1String("http")) && url.host().isEmpty())
        return badStart(QStringLiteral("--url \"%1\" names no host").arg(parser.value(urlOption).left(64)));
    if (parser.isSet(themeOption) && !isTheme(parser.value(themeOption)))
        return badStart(
            QStringLiteral("--theme \"%1\" is no theme (light or dark)").arg(parser.value(themeOption).left(64)));
    if (parser.isSet(localeOption) && QLocale(parser.value(localeOption)).language() == QLocale::C)
        return badStart(QStringLiteral("--locale \"%1\" is no locale (a language and a country: ru_RU)")
                            .arg(parser.value(localeOption).left(64)));
    std::optional<WId> parentId;
    if (parser.isSet(parentOption)) {
        parentId = readWindowId(parser.value(parentOption));
        if (!parentId)
            return badStart(QStringLiteral("--parent-window \"%1\" is no window id (a number above 0)")
                                .arg(parser.value(parentOption).left(64)));
        if (!windowExists(*parentId))
            return badStart(QStringLiteral("--parent-window %1 names no window").arg(*parentId));
    }
    Placement placement{QRect(0, 0, 393, 700)};
    if (parser.isSet(geometryOption)) {
        const std::optional<Placement> given = readPlacement(parser.value(geometryOption));
        if (!given)
            return badStart(QStringLiteral("--place \"%1\" is no place (X,Y,W,H,SCALE: whole numbers, W and H "
                                           "above 0, SCALE from 0.1 to 10)")
                                .arg(parser.value(geometryOption).left(64)));
        placement = *given;
    }
    if (parser.isSet(localeOption)) QLocale::setDefault(QLocale(parser.value(localeOption)));
    setTheme(parser.value(themeOption));
    subscription::beforeFirstPaymentPage();
    ui::installFont();

    // The boxes of the window's items on the bus as they are drawn, on the canvas scaled to the
    // client's: in place of Qt Quick's before any item is made (an item's object, made with its
    // first change, is kept).
    ui::installDrawnItemBoxes();
    QQuickView view;
    ProgramAccessible::window = &view;
    // The window's name, for a screen reader; the title bar's where it has one.
    view.setTitle(QStringLiteral("Оплата"));
    ui::installKit(*view.engine());
    view.setColor(ui::Theme::shared().background());
    view.setInitialProperties({{"url", url}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/PaymentHelper/PaymentWindow.qml")));
    if (view.status() != QQuickView::Ready) return 1;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QObject *root = view.rootObject();
    // Before the page has come (its load has only started): its frames get the program's script.
    FrameStops frameStops(root);
    // What the program's script learns in the page: the user's press in a frame, which a frame's
    // hand-off may spend, and the page's document as it comes, which its load's time limit follows.
    if (auto *model = root->findChild<subscription::BrowserModel *>(QStringLiteral("paymentBrowserModel"))) {
        QObject::connect(&frameStops, &FrameStops::pressInFrame, model,
                         &subscription::BrowserModel::noteUserInputInFrame);
        QObject::connect(&frameStops, &FrameStops::documentArriving, model,
                         &subscription::BrowserModel::documentArriving);
        QObject::connect(&frameStops, &FrameStops::documentArrived, model,
                         &subscription::BrowserModel::documentArrived);
        QObject::connect(&frameStops, &FrameStops::documentMade, model, &subscription::BrowserModel::documentMade);
        QObject::connect(model, &subscription::BrowserModel::documentAsked, &frameStops, &FrameStops::askDocument);
    } else {
        qWarning("velmora-payment: no browser model to tell of the page's frames");
    }

    QWindow *host =
        parentId && QGuiApplication::platformName() == QLatin1String("xcb") ? QWindow::fromWinId(*parentId) : nullptr;
    std::unique_ptr<WindowWatch> watch;
    std::unique_ptr<HostMoves> hostMoves;
    if (host) {
        view.setParent(host);
        watch = std::make_unique<WindowWatch>(view.winId());
        app.installNativeEventFilter(watch.get());
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            QPointer<PageSlot> slot = root->findChild<PageSlot *>();
            hostMoves = std::make_unique<HostMoves>(x11->connection(), xcb_window_t(*parentId), [slot] {
                if (slot) slot->windowMoved();
            });
            app.installNativeEventFilter(hostMoves.get());
        }
    }

    Browser browser(view, host != nullptr);
    std::unique_ptr<KeyboardLost> keyboardLost;
    if (host) {
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            keyboardLost =
                std::make_unique<KeyboardLost>(x11->connection(), xcb_window_t(*parentId), [&browser, &view] {
                    keyboardBack();
                    if (view.isVisible()) browser.takeFocus();
                });
            app.installNativeEventFilter(keyboardLost.get());
        }
    }
    QObject::connect(root, SIGNAL(completed()), &browser, SLOT(completed()));
    QObject::connect(root, SIGNAL(backAtRoot()), &browser, SLOT(backAtRoot()));
    QObject::connect(root, SIGNAL(escapePressed()), &browser, SLOT(escapePressed()));
    QObject::connect(&ui::Theme::shared(), &ui::Theme::changed, &view,
                     [&view] { view.setColor(ui::Theme::shared().background()); });
    browser.place(placement);

    // Up: the client hears it, and the keyboard comes here.
    // (The signal comes from the render thread: frames queued before the first is handled still
    // arrive.)
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(&view, &QQuickWindow::frameSwapped, &browser, [&browser, firstFrame] {
        if (!*firstFrame) return;
        QObject::disconnect(*firstFrame);
        *firstFrame = {};
        say("shown");
        keyboardBack();
        browser.takeFocus();
    });
    view.show();
    const int status = app.exec();
    endAccessibleEvents();
    // The program ends here, its input closed or its window gone, without taking down the engine
    // and the graphics driver: there is nothing of theirs to keep (the engine's profile is in
    // memory, its processes end with this one) and, with the windows gone from the display, taking
    // down their drawing may fail in the driver. That teardown waits on threads the engine and the
    // driver run at low priority (the driver's shader cache writers run at the lowest), which on a
    // busy machine took 3 to 14 s, past the client's 3 s before it terminates the program.
    std::fflush(stdout);
    std::_Exit(status);
}

#include "main.moc"
