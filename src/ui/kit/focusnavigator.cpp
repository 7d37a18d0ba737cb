#include "ui/kit/focusnavigator.h"

#include "ui/kit/accessiblescope.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QKeyEvent>
#include <QLineF>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace ui {

namespace {

bool takesTabFocus(const QQuickItem *item)
{
    return item && item->activeFocusOnTab() && item->isVisible() && item->isEnabled();
}

// Whether the focus is in an item of `layer` that moves it through parts of its own on Tab (a web
// page through its links and fields), marked by a true `tabsWithin` property: Tab goes to that
// item, which hands the focus on to the next item of the window once past its last part.
bool tabsWithin(const QQuickItem *layer, const QQuickItem *focus)
{
    for (const QQuickItem *item = focus; item && item != layer; item = item->parentItem())
        if (item->property("tabsWithin").toBool()) return true;
    return false;
}

// Whether `item` is something the keyboard focus may rest on for a user: a Tab stop, or an item
// a screen reader names (a view that takes the keys itself); not a loader or a panel that only
// kept the focus when what had it inside went.
bool holdsFocus(const QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->isEnabled()) return false;
    if (item->activeFocusOnTab()) return true;
    const QObject *properties = accessibleProperties(item);
    return properties && !properties->property("name").toString().isEmpty();
}

// Whether the window's keyboard focus is on nothing the user sees or can use: on no item, on
// the window's own root, on an item hidden since, or on what only kept it.
bool focusIsNowhere(const QQuickWindow *window)
{
    const QQuickItem *focus = window->activeFocusItem();
    return !focus || focus == window->contentItem() || !holdsFocus(focus);
}

} // namespace

FocusNavigator::FocusNavigator(QObject *parent) : QObject(parent), m_scope(new AccessibleScope(*this, this))
{
    if (qApp) qApp->installEventFilter(this);
    connect(this, &FocusNavigator::modalLayerChanged, m_scope, &AccessibleScope::schedule);
}

FocusNavigator &FocusNavigator::shared()
{
    static FocusNavigator *instance = new FocusNavigator(qApp);
    return *instance;
}

FocusNavigator *FocusNavigator::create(QQmlEngine *, QJSEngine *)
{
    FocusNavigator *navigator = &shared();
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

void FocusNavigator::prune()
{
    const qsizetype before = m_layers.size();
    m_layers.removeIf([](const Layer &l) { return !l.item; });
    if (m_layers.size() != before) emit modalLayerChanged();
}

QQuickItem *FocusNavigator::modalLayer() const
{
    for (qsizetype i = m_layers.size() - 1; i >= 0; --i)
        if (m_layers[i].item) return m_layers[i].item;
    return nullptr;
}

QQuickItem *FocusNavigator::modalLayerOf(const QQuickWindow *window) const
{
    for (qsizetype i = m_layers.size() - 1; i >= 0; --i)
        if (m_layers[i].item && m_layers[i].item->window() == window) return m_layers[i].item;
    return nullptr;
}

bool FocusNavigator::holdsModal(const QQuickItem *scope) const
{
    return std::any_of(m_layers.begin(), m_layers.end(), [scope](const Layer &l) { return contains(scope, l.item); });
}

bool FocusNavigator::contains(const QQuickItem *scope, const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i == scope) return true;
    return false;
}

QQuickItem *FocusNavigator::nextInside(QQuickItem *scope, bool forward) const
{
    if (!scope || !scope->window()) return nullptr;
    QQuickItem *focus = scope->window()->activeFocusItem();
    return nextFrom(scope, contains(scope, focus) && focus->isVisible() ? focus : scope, forward);
}

QQuickItem *FocusNavigator::nextFrom(QQuickItem *scope, QQuickItem *start, bool forward)
{
    // The chain is circular through the window's content: it is walked at most once round.
    QQuickItem *item = start;
    QQuickItem *first = nullptr;
    for (int guard = 0; guard < 4096; ++guard) {
        item = item->nextItemInFocusChain(forward);
        if (!item || item == start || item == first) break;
        if (!first) first = item;
        if (contains(scope, item) && takesTabFocus(item)) return item;
    }
    return takesTabFocus(start) && contains(scope, start) ? start : nullptr;
}

QQuickItem *FocusNavigator::firstInside(QQuickItem *layer) const
{
    QQuickItem *first = nextInside(layer, true);
    // The layer's items in their order, down to that first stop.
    QQuickItem *found = nullptr;
    std::function<bool(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible()) return false;
        const QObject *properties = accessibleProperties(item);
        if (item == first || (properties && properties->property("role").toInt() == QAccessible::Heading &&
                              !properties->property("name").toString().isEmpty())) {
            found = item;
            return true;
        }
        const QList<QQuickItem *> children = item->childItems();
        return std::any_of(children.begin(), children.end(), walk);
    };
    walk(layer);
    return found ? found : first;
}

void FocusNavigator::focusInto(QQuickItem *layer)
{
    if (!layer || !layer->window()) return;
    // A view may have put the focus in itself already (on its field).
    const QQuickItem *focused = layer->window()->activeFocusItem();
    if (focused && focused != layer && focused->isVisible() && contains(layer, focused)) return;
    if (!layer->isVisible()) {
        // A layer that is not shown yet (a sheet that slides in from below the window's edge) has
        // no item that takes the focus: the keys stay in the layer, and the focus moves on once it
        // shows, unless it has moved elsewhere by then.
        layer->forceActiveFocus(Qt::OtherFocusReason);
        auto shown = std::make_shared<QMetaObject::Connection>();
        *shown = connect(layer, &QQuickItem::visibleChanged, this, [this, layer, shown] {
            if (!layer->isVisible()) return;
            disconnect(*shown);
            if (modalLayer() == layer && layer->window() && layer->window()->activeFocusItem() == layer)
                focusInto(layer);
        });
        return;
    }
    // A screen reader follows the keyboard focus: in a sheet or a dialog it reads the title (or
    // the first control, where nothing above it is a heading), and nothing before it, which the
    // title would cut off.
    // (A layer may name the control to open on: a question's default button.)
    if (auto *on = layer->property("opensOn").value<QQuickItem *>(); on && on->isVisible() && contains(layer, on)) {
        on->forceActiveFocus(Qt::TabFocusReason);
        return;
    }
    const bool titled = layer->property("isBottomSheetPanel").toBool() || layer->property("opensOnTitle").toBool();
    if (QQuickItem *first = titled ? firstInside(layer) : nextInside(layer, true))
        first->forceActiveFocus(first->activeFocusOnTab() ? Qt::TabFocusReason : Qt::OtherFocusReason);
    else
        layer->forceActiveFocus(Qt::OtherFocusReason);
}

void FocusNavigator::setModal(QQuickItem *layer, bool up)
{
    if (!layer) return;
    prune();
    const auto at = std::find_if(m_layers.begin(), m_layers.end(), [layer](const Layer &l) { return l.item == layer; });
    if (up) {
        if (at != m_layers.end()) return;
        QQuickWindow *window = layer->window();
        QQuickItem *before = window ? window->activeFocusItem() : nullptr;
        Layer entry;
        entry.item = layer;
        entry.focusBefore = before;
        m_layers.append(entry);
        emit modalLayerChanged();
        // Once the layer's content is made and laid out (and its depth bound).
        QTimer::singleShot(0, layer, [this, layer] {
            if (Layer *e = layerEntry(layer); e && e->depth == 0) e->depth = layer->property("stackDepth").toInt();
            if (modalLayer() == layer) focusInto(layer);
        });
        return;
    }
    if (at == m_layers.end()) return;
    const bool wasTop = modalLayerOf(layer->window()) == layer;
    QPointer<QQuickItem> before = at->focusBefore;
    m_layers.erase(at);
    emit modalLayerChanged();
    if (!wasTop || !layer->window()) return;
    restoreFocus(layer->window(), before, layer, true);
}

void FocusNavigator::restoreFocus(QQuickWindow *window, QQuickItem *before, QQuickItem *gone, bool retry)
{
    QQuickItem *below = modalLayerOf(window);
    // A layer that has gone may still show a moment (a sheet sliding out, a loader that held it):
    // nothing in it is given the focus, and a focus left in it counts as none.
    const bool beforeShows = before && before->window() == window && holdsFocus(before) &&
                             !(gone && contains(gone, before)) && (!below || contains(below, before));
    if (beforeShows) {
        before->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    if (below) {
        focusInto(below);
        return;
    }
    if (retry) {
        // The screen under the layer may show only once this turn is over.
        QPointer<QQuickItem> opener(before);
        QPointer<QQuickItem> closed(gone);
        QPointer<QQuickWindow> shown(window);
        QTimer::singleShot(0, this, [this, opener, closed, shown] {
            if (!shown) return;
            if (focusIsNowhere(shown) || (closed && contains(closed, shown->activeFocusItem())))
                restoreFocus(shown, opener, closed, false);
        });
        return;
    }
    if (QQuickItem *first = nextFrom(window->contentItem(), window->contentItem(), true))
        first->forceActiveFocus(Qt::TabFocusReason);
}

void FocusNavigator::focusFirstStop(QQuickItem *scope)
{
    if (!scope || !scope->window() || modalLayerOf(scope->window())) return;
    if (QQuickItem *first = nextFrom(scope, scope, true)) first->forceActiveFocus(Qt::TabFocusReason);
}

void FocusNavigator::contentReplaced(QQuickItem *layer)
{
    if (!layer) return;
    // What had the focus in the screen that went, noted before the new one can take it; the new
    // depth is read once the turn is over, when everything bound to the stack has followed it.
    // (A screen made in its place may have taken the focus already, as it was made.)
    const Layer *entry = layerEntry(layer);
    const auto *content = layer->property("item").value<QQuickItem *>();
    const ControlKey last = !entry                                            ? ControlKey{}
                            : content && entry->lastContent.data() == content ? entry->earlierInside
                                                                              : entry->lastInside;
    QTimer::singleShot(0, layer, [this, layer, last] {
        ControlKey opener;
        if (Layer *e = layerEntry(layer)) {
            const QVariant value = layer->property("stackDepth");
            const int depth = value.isValid() ? value.toInt() : 0;
            if (depth > 0 && e->depth > 0 && depth > e->depth) {
                // Pushed: the screen under the new one keeps its opener.
                e->openers.resize(e->depth - 1);
                e->openers.append(last);
                e->openers.resize(depth - 1);
            } else if (depth > 0 && e->depth > 0 && depth < e->depth) {
                opener = e->openers.value(depth - 1);
                e->openers.resize(depth - 1);
            }
            e->depth = depth;
        }
        if (modalLayer() != layer) return;
        if (QQuickItem *control = opener.isNull() ? nullptr : findControl(layer, opener))
            control->forceActiveFocus(Qt::TabFocusReason);
        else
            focusInto(layer);
    });
}

FocusNavigator::Layer *FocusNavigator::layerEntry(const QQuickItem *layer)
{
    const auto at = std::find_if(m_layers.begin(), m_layers.end(), [layer](const Layer &l) { return l.item == layer; });
    return at == m_layers.end() ? nullptr : &*at;
}

namespace {

// The items under `root` (itself included), in the order of the tree.
void itemsOf(QQuickItem *root, const std::function<bool(QQuickItem *)> &visit)
{
    std::function<bool(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (visit(item)) return true;
        const QList<QQuickItem *> children = item->childItems();
        return std::any_of(children.begin(), children.end(), walk);
    };
    walk(root);
}

QString accessibleName(const QQuickItem *item)
{
    const QObject *properties = accessibleProperties(item);
    return properties ? properties->property("name").toString() : QString();
}

} // namespace

FocusNavigator::ControlKey FocusNavigator::keyOf(QQuickItem *layer, QQuickItem *control)
{
    ControlKey key{control->objectName(), accessibleName(control), -1};
    if (key.objectName.isEmpty() && key.name.isEmpty()) return {};
    int seen = 0;
    itemsOf(layer, [&](QQuickItem *item) {
        if (item == control) {
            key.ordinal = seen;
            return true;
        }
        if (item->objectName() == key.objectName && accessibleName(item) == key.name) ++seen;
        return false;
    });
    return key;
}

QQuickItem *FocusNavigator::findControl(QQuickItem *layer, const ControlKey &key)
{
    const auto find = [&] {
        QQuickItem *found = nullptr;
        int seen = 0;
        itemsOf(layer, [&](QQuickItem *item) {
            if (item->objectName() != key.objectName || accessibleName(item) != key.name) return false;
            if (seen++ < key.ordinal) return false;
            found = item;
            return true;
        });
        return found && takesTabFocus(found) ? found : nullptr;
    };
    if (QQuickItem *found = find()) return found;
    // A view that makes its rows as it lays them out (a list) has not made them yet.
    itemsOf(layer, [](QQuickItem *item) {
        item->ensurePolished();
        return false;
    });
    return find();
}

void FocusNavigator::noteFocusIn(QQuickItem *item)
{
    if (!holdsFocus(item)) return;
    for (qsizetype i = m_layers.size() - 1; i >= 0; --i) {
        Layer &layer = m_layers[i];
        if (!layer.item || !contains(layer.item, item)) continue;
        if (item == layer.item) return;
        QQuickItem *content = item;
        while (content->parentItem() != layer.item)
            content = content->parentItem();
        if (content != layer.lastContent) {
            layer.earlierInside = layer.lastInside;
            layer.lastContent = content;
        }
        layer.lastInside = keyOf(layer.item, item);
        return;
    }
}

void FocusNavigator::focusLeftControl(QQuickItem *control)
{
    QQuickWindow *window = control->window();
    // Only a control that went out in place: not one whose screen or layer went with it (hidden
    // around it, or taken out of the scene), where what shows next has its own way to the focus.
    if (!window || holdsFocus(control) || !control->parentItem() || !control->parentItem()->isVisible()) return;
    QPointer<QQuickItem> gone(control);
    QPointer<QQuickWindow> shown(window);
    QTimer::singleShot(0, this, [this, gone, shown] {
        if (!gone || !shown || gone->window() != shown || !focusIsNowhere(shown) || holdsFocus(gone)) return;
        QQuickItem *layer = modalLayerOf(shown);
        QQuickItem *scope = layer ? layer : shown->contentItem();
        if (!contains(scope, gone)) return;
        const QPointF at = gone->mapToScene(QPointF(gone->width() / 2, gone->height() / 2));
        QQuickItem *nearest = nullptr;
        qreal best = std::numeric_limits<qreal>::max();
        itemsOf(scope, [&](QQuickItem *item) {
            if (item != gone && takesTabFocus(item) && item->isVisible()) {
                // Shown, not only visible itself: every item around it shows too.
                bool showing = true;
                for (QQuickItem *up = item->parentItem(); up && showing; up = up->parentItem())
                    showing = up->isVisible();
                const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
                const qreal distance = QLineF(at, centre).length();
                if (showing && distance < best) {
                    best = distance;
                    nearest = item;
                }
            }
            return false;
        });
        if (nearest)
            nearest->forceActiveFocus(Qt::TabFocusReason);
        else if (layer)
            focusInto(layer);
    });
}

bool FocusNavigator::claimsEscape(QQuickItem *layer, QQuickItem *focus, const QKeyEvent &key)
{
    if (!contains(layer, focus)) return false;
    for (QQuickItem *item = focus; item && item != layer; item = item->parentItem()) {
        QKeyEvent override(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.text());
        override.ignore();
        QCoreApplication::sendEvent(item, &override);
        if (override.isAccepted()) return true;
    }
    return false;
}

void FocusNavigator::setKeyboardActive(bool on)
{
    if (on == m_keyboardActive) return;
    m_keyboardActive = on;
    emit keyboardActiveChanged();
}

bool FocusNavigator::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (qobject_cast<QQuickWindow *>(watched)) m_scope->windowShown();
        break;
    case QEvent::FocusIn:
        if (auto *item = qobject_cast<QQuickItem *>(watched)) noteFocusIn(item);
        break;
    case QEvent::FocusOut:
        // Not when the window itself lost the keyboard (to another window, another program's window
        // inside it): the control is still there, and has it again when the window comes back.
        if (auto *item = qobject_cast<QQuickItem *>(watched);
            item && static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason)
            focusLeftControl(item);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        setKeyboardActive(false);
        break;
    case QEvent::KeyPress: {
        // Key events reach the application object's filter once per receiver on their way; only
        // the window's own delivery is looked at.
        auto *window = qobject_cast<QQuickWindow *>(watched);
        if (!window) break;
        const auto *key = static_cast<QKeyEvent *>(event);
        const int code = key->key();
        const bool tab = code == Qt::Key_Tab || code == Qt::Key_Backtab;
        if (tab || code == Qt::Key_Up || code == Qt::Key_Down || code == Qt::Key_Left || code == Qt::Key_Right)
            setKeyboardActive(true);
        prune();
        QQuickItem *layer = modalLayer();
        if (!layer || layer->window() != window) break;
        // A layer that takes no input yet (a question just come up) lets no key move or press
        // anything in it; the application's own shortcuts (with Ctrl or Alt) still go.
        if (layer->property("holdsKeys").toBool() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return true;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (tabsWithin(layer, window->activeFocusItem())) break;
            const bool forward = code == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            if (QQuickItem *next = nextInside(layer, forward))
                next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            else
                layer->forceActiveFocus(Qt::OtherFocusReason);
            return true;
        }
        if (code == Qt::Key_Escape) {
            // A part of the layer that has something of its own to close (a find bar, say)
            // claims Escape first, by accepting its shortcut override; it then gets the key.
            if (claimsEscape(layer, window->activeFocusItem(), *key)) break;
            emit escapePressed(layer);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ui
