#include "pageslot.h"

#include "pagenodes.h"
#include "x11focus.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QTimer>
#include <QtGui/private/qtx11extras_p.h>
#include <QtGui/qguiapplication_platform.h>

#include <functional>

namespace {

// The page's window (a class of its own, so that the accessibility factory below knows it).
class PageWindow : public QQuickWindow {
    Q_OBJECT
public:
    explicit PageWindow(PageSlot &slot) : m_slot(&slot) {}
    PageSlot *slot() const { return m_slot; }

private:
    QPointer<PageSlot> m_slot;
};

bool keyboardLeftProgram = false;
// keyboardBack() was called in this turn of the event loop.
bool cameBackThisTurn = false;
// The X server time the user last came back at (0 before the first time).
quint32 backTime = 0;
// The time of the last event the program had handled when it heard that the keyboard left.
quint32 leftTime = 0;

// Whether the X server time `a` is later than `b` (its clock goes round every 49 days).
bool laterThan(quint32 a, quint32 b)
{
    return qint32(a - b) > 0;
}

// Gives the X keyboard focus to `window` as well: a window inside another program's window gets
// it only when it asks the X server. Nothing while the keyboard is with another application.
void activate(QWindow *window)
{
    if (!keyboardHeld()) return;
    window->requestActivate();
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        focusX11Window(x11->display(), window->winId(), keyboardStamp());
}

QRect globalRect(const QWindow *window, const QRect &local)
{
    return QRect(window->mapToGlobal(local.topLeft()), local.size());
}

// The accessible items under `item` that are not under another accessible item, as the bus is
// given them (the web view as the program serves it).
void accessibleItemsUnder(QQuickItem *item, QList<QAccessibleInterface *> &out)
{
    for (QQuickItem *child : item->childItems()) {
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(child))
            out << servedAccessible(iface);
        else
            accessibleItemsUnder(child, out);
    }
}

// The page's window on the bus: a panel under the page's place, holding the web view.
class PageWindowAccessible : public QAccessibleObject {
public:
    explicit PageWindowAccessible(PageWindow *window) : QAccessibleObject(window) {}

    PageWindow *page() const { return static_cast<PageWindow *>(object()); }
    QWindow *window() const override { return page(); }
    QAccessibleInterface *parent() const override
    {
        return page()->slot() ? QAccessible::queryAccessibleInterface(page()->slot()) : nullptr;
    }
    QList<QAccessibleInterface *> children() const
    {
        QList<QAccessibleInterface *> out;
        accessibleItemsUnder(page()->contentItem(), out);
        return out;
    }
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override { return children().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return int(children().indexOf(const_cast<QAccessibleInterface *>(child)));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QAccessibleInterface *child : children())
            if (child->rect().contains(x, y)) return child;
        return nullptr;
    }
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Pane; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !page()->isVisible();
        state.active = QGuiApplication::focusWindow() == page();
        return state;
    }
    QRect rect() const override { return globalRect(page(), QRect(QPoint(), page()->size())); }
};

// The page's place on the bus: a panel where the page is drawn, holding the page's window.
class PageSlotAccessible : public QAccessibleObject {
public:
    explicit PageSlotAccessible(PageSlot *slot) : QAccessibleObject(slot) {}

    PageSlot *slot() const { return static_cast<PageSlot *>(object()); }
    QWindow *window() const override { return slot()->window(); }
    QAccessibleInterface *parent() const override
    {
        for (QQuickItem *up = slot()->parentItem(); up; up = up->parentItem())
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(up)) return iface;
        return slot()->window() ? slot()->window()->accessibleRoot() : nullptr;
    }
    QAccessibleInterface *pageInterface() const
    {
        QQuickWindow *page = slot()->pageWindow();
        return page && page->isVisible() ? QAccessible::queryAccessibleInterface(page) : nullptr;
    }
    int childCount() const override { return pageInterface() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override { return index == 0 ? pageInterface() : nullptr; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child == pageInterface() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *page = pageInterface();
        return page && page->rect().contains(x, y) ? page : nullptr;
    }
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Pane; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !slot()->isVisible();
        return state;
    }
    QRect rect() const override
    {
        QQuickWindow *window = slot()->window();
        return window ? globalRect(window, slot()->drawnRect()) : QRect();
    }
};

QAccessibleInterface *pageSlotFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PageSlot")) return new PageSlotAccessible(static_cast<PageSlot *>(object));
    if (className == QLatin1String("PageWindow")) return new PageWindowAccessible(static_cast<PageWindow *>(object));
    return nullptr;
}

} // namespace

void installPageSlotAccessibility()
{
    QAccessible::installFactory(&pageSlotFactory);
}

PageSlot::PageSlot(QQuickItem *parent) : QQuickItem(parent), m_page(new PageWindow(*this))
{
    setActiveFocusOnTab(true);
    m_page->setFlag(Qt::FramelessWindowHint);
    m_page->installEventFilter(this);
    // (A child window counts as active whenever its parent is: the focus window tells them apart.)
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        if (focus && focus == m_page) {
            s_keyboardIn = this;
            m_pageHadKeyboard = true;
            // While the page has the keyboard the window's own focus is on the place, however the
            // keyboard came in (a click too, not only Tab), and the place keeps no ring: the
            // window is activated first when the keyboard comes back, and would name its own
            // control (the header's, where a click into the page left it) before the page's.
            if (m_host && m_host->activeFocusItem() != this) {
                forceActiveFocus(Qt::OtherFocusReason);
                m_host->contentItem()->setFocus(false);
            }
            finishEntering();
            if (std::exchange(m_returning, false)) announcePageFocus();
        } else if (focus && focus == m_host && s_keyboardIn == this) {
            s_keyboardIn = nullptr;
        }
    });
    // Tab past the page's last control (or Shift+Tab before its first) comes here: the page's
    // window holds nothing else that takes the focus.
    m_edge = new QQuickItem(m_page->contentItem());
    m_edge->setActiveFocusOnTab(true);
    m_edge->installEventFilter(this);
}

PageSlot::~PageSlot()
{
    if (s_keyboardIn == this) s_keyboardIn = nullptr;
    // In a window, the page's window goes with it, as its child.
    if (m_page && !m_page->parent()) delete m_page;
}

QQuickItem *PageSlot::pageHost() const
{
    return m_page ? m_page->contentItem() : nullptr;
}

void PageSlot::setDrawnRect(const QRectF &drawn)
{
    const QRect rect = drawn.toRect();
    if (rect == m_drawn) return;
    m_drawn = rect;
    placeWindow();
    emit drawnRectChanged();
}

void PageSlot::setPageShown(bool shown)
{
    if (shown == m_pageShown) return;
    m_pageShown = shown;
    placeWindow();
    emit pageShownChanged();
}

QColor PageSlot::color() const
{
    return m_page ? m_page->color() : QColor();
}

void PageSlot::setColor(const QColor &color)
{
    if (!m_page || color == m_page->color()) return;
    m_page->setColor(color);
    emit colorChanged();
}

bool PageSlot::keyboardInPage()
{
    return s_keyboardIn != nullptr;
}

void PageSlot::placeWindow()
{
    if (!m_page) return;
    if (m_host && isVisible() && m_pageShown && !m_drawn.isEmpty()) {
        m_page->setGeometry(m_drawn);
        if (!m_page->isVisible()) {
            m_page->show();
            // The window it lies in may have moved while the page was away.
            windowMoved();
            // Back from under a dialog of this window's that came while the keyboard was in the
            // page: the keyboard goes back to the page, to the control that had it (the page's
            // window keeps it), unless it has gone elsewhere meanwhile.
            if (std::exchange(m_returnWhenShown, false) && QGuiApplication::focusWindow() == m_host) {
                m_pageHadKeyboard = true;
                returnToPage();
                // (The engine names the control itself as its window comes back.)
                m_returning = false;
            }
        }
        return;
    }
    const bool hadKeyboard = s_keyboardIn == this;
    m_page->hide();
    // The keyboard stays in the window, on the place, until the page is back: the window's own
    // focus is on the place, where a dialog's closing gives it back.
    if (hadKeyboard) {
        s_keyboardIn = nullptr;
        m_returnWhenShown = m_pageShown == false;
        if (m_host) {
            forceActiveFocus(Qt::OtherFocusReason);
            activate(m_host);
        }
    }
}

QQuickItem *PageSlot::pageView() const
{
    if (!m_page) return nullptr;
    QQuickItem *target = nullptr;
    std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (target) return;
            if (child != m_edge && child->activeFocusOnTab() && child->isVisible() && child->isEnabled())
                target = child;
            else
                find(child);
        }
    };
    find(m_page->contentItem());
    return target;
}

void PageSlot::enterPage(bool forward)
{
    if (!m_page || !m_page->isVisible()) return;
    QQuickItem *target = pageView();
    if (!target) return;
    s_keyboardIn = this;
    s_tabEntry = true;
    // The place keeps no ring of its own: the page draws its control's.
    window()->contentItem()->setFocus(false);
    // The engine takes a focus that comes by Tab only in an active window (to its first control,
    // or its last): the page's control is focused once its window is active, and until then
    // nothing of the page holds the focus, so that the window's activation moves none.
    m_entering = target;
    m_enteringForward = forward;
    m_edge->forceActiveFocus(Qt::OtherFocusReason);
    if (QGuiApplication::focusWindow() == m_page)
        finishEntering();
    else
        activate(m_page);
}

void PageSlot::finishEntering()
{
    if (!m_entering) return;
    const QPointer<QQuickItem> target = std::exchange(m_entering, nullptr);
    target->forceActiveFocus(m_enteringForward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void PageSlot::leavePage(bool forward)
{
    if (!m_host) return;
    s_keyboardIn = nullptr;
    s_tabEntry = false;
    m_pageHadKeyboard = false;
    m_entering = nullptr;
    activate(m_host);
    QQuickItem *next = nextItemInFocusChain(forward);
    if (next && next != this)
        next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    else
        forceActiveFocus(Qt::OtherFocusReason);
}

void PageSlot::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        enterPage(event->reason() == Qt::TabFocusReason);
}

bool PageSlot::returnToPage()
{
    if (!m_pageHadKeyboard || !m_page || !m_page->isVisible()) return false;
    s_keyboardIn = this;
    s_tabEntry = false;
    m_returning = QGuiApplication::focusWindow() != m_page;
    activate(m_page);
    return true;
}

void PageSlot::takeKeyboardLeftOnNothing()
{
    if (!m_host || !m_page || !m_page->isVisible() || !isVisible() || QGuiApplication::focusWindow() != m_host) return;
    // A control of the window shown still has the keyboard (the header's): it stays there. (One
    // hidden keeps it, unseen, and names nothing.)
    const QQuickItem *focus = m_host->activeFocusItem();
    if (focus && focus->isVisible() && !focus->isAncestorOf(this)) return;
    QQuickItem *view = pageView();
    if (!view) return;
    // The page itself takes it, as a click into it gives it: the engine names the page's document
    // (or the control it last focused), and the next Tab goes on from there.
    s_keyboardIn = this;
    s_tabEntry = false;
    m_pageHadKeyboard = true;
    m_entering = nullptr;
    view->forceActiveFocus(Qt::OtherFocusReason);
    activate(m_page);
    // "Повторить" has only asked for the page: the document named is the one going. Once the
    // next load has ended, the page that came is named, if the keyboard is still in it.
    const QMetaObject *type = view->metaObject();
    const QMetaProperty loading = type->property(type->indexOfProperty("loading"));
    if (!loading.isValid() || !loading.hasNotifySignal()) return;
    disconnect(m_loadWatch);
    m_loadWatch = connect(view, loading.notifySignal(), this,
                          metaObject()->method(metaObject()->indexOfMethod("nameLoadedPage()")));
}

void PageSlot::nameLoadedPage()
{
    QQuickItem *view = pageView();
    if (!view || view->property("loading").toBool()) return;
    disconnect(m_loadWatch);
    if (s_keyboardIn != this || QGuiApplication::focusWindow() != m_page || !view->hasActiveFocus()) return;
    // The engine names what has the focus in the page as its view takes the focus again.
    view->setFocus(false);
    view->forceActiveFocus(Qt::OtherFocusReason);
}

void PageSlot::windowMoved()
{
    // The engine reads its window's place on the screen again when that window says it moved;
    // the page's window stays where it is in this one, so it says so for it.
    if (m_page && m_page->isVisible()) emit m_page->xChanged(m_page->x());
}

void PageSlot::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        if (m_host) m_host->removeEventFilter(this);
        disconnect(m_hostMovedX);
        disconnect(m_hostMovedY);
        m_host = data.window;
        if (!m_page) return;
        m_page->setTransientParent(nullptr);
        m_page->setParent(m_host ? m_host.data() : nullptr);
        if (m_host) {
            m_host->installEventFilter(this);
            m_hostMovedX = connect(m_host, &QWindow::xChanged, this, &PageSlot::windowMoved);
            m_hostMovedY = connect(m_host, &QWindow::yChanged, this, &PageSlot::windowMoved);
        }
        placeWindow();
    } else if (change == ItemVisibleHasChanged) {
        placeWindow();
        // (Once what covered the page has gone too, and the focus with it.)
        if (data.boolValue) QMetaObject::invokeMethod(this, &PageSlot::takeKeyboardLeftOnNothing, Qt::QueuedConnection);
    }
}

bool PageSlot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edge && event->type() == QEvent::FocusIn && !m_entering) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            QMetaObject::invokeMethod(
                this, [this, reason] { leavePage(reason == Qt::TabFocusReason); }, Qt::QueuedConnection);
        return false;
    }
    // A click in the window takes the keyboard out of the page (and back from another
    // application).
    if (watched == m_host && event->type() == QEvent::MouseButtonPress) {
        keyboardBack(static_cast<QMouseEvent *>(event)->timestamp());
        m_pageHadKeyboard = false;
        return false;
    }
    if (!m_page || watched != m_page) return false;
    if (event->type() == QEvent::MouseButtonPress && QGuiApplication::focusWindow() != m_page) {
        keyboardBack(static_cast<QMouseEvent *>(event)->timestamp());
        s_keyboardIn = this;
        m_pageHadKeyboard = true;
        activate(m_page);
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        emit escapePressed();
        return true;
    }
    return false;
}

bool keyboardHeld()
{
    return !keyboardLeftProgram && (cameBackThisTurn || QGuiApplication::focusWindow());
}

unsigned long keyboardStamp()
{
    if (!QX11Info::isPlatformX11()) return 0;
    if (cameBackThisTurn) return backTime;
    // (What the program has handled came before any move of the keyboard it has not heard of.)
    const quint32 handled = QX11Info::appTime();
    return laterThan(handled, backTime) ? handled : backTime;
}

void keyboardLeft()
{
    keyboardLeftProgram = true;
    leftTime = QX11Info::isPlatformX11() ? QX11Info::appTime() : 0;
}

void keyboardBack(unsigned long time)
{
    // A click made before the keyboard left, handled only once the program heard of that (it
    // waited on a busy machine while the user went on to another application), brings nobody back:
    // the window system tells the program of the keyboard's moves before it hands it the click.
    if (keyboardLeftProgram && time && leftTime && laterThan(leftTime, quint32(time))) return;
    keyboardLeftProgram = false;
    if (QX11Info::isPlatformX11()) {
        const quint32 at = time ? quint32(time) : QX11Info::getTimestamp();
        // (A click handled late, the user's coming back told meanwhile, keeps the later time.)
        if (!backTime || laterThan(at, backTime)) backTime = at;
    }
    if (std::exchange(cameBackThisTurn, true)) return;
    QTimer::singleShot(0, qApp, [] { cameBackThisTurn = false; });
}

#include "pageslot.moc"
