#include "ui/kit/accessiblescope.h"
#include "ui/kit/accessibleevents.h"
#include "ui/kit/drawnitemaccessible.h"

#include "ui/kit/focusnavigator.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace ui {

namespace {

// Marks, on an item's accessible properties, that the scope took the item off the tree.
constexpr char kTakenOff[] = "velmoraTakenOff";
// The QML property by which an item says it shows over every layer.
constexpr char kOverEveryLayer[] = "overEveryLayer";

bool takenOff(const QObject *properties)
{
    return properties && properties->property(kTakenOff).toBool();
}

} // namespace

QObject *accessibleProperties(const QQuickItem *item)
{
    const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : children)
        if (child->inherits("QQuickAccessibleAttached")) return child;
    return nullptr;
}

AccessibleScope::AccessibleScope(FocusNavigator &navigator, QObject *parent)
    : QObject(parent), m_navigator(navigator), m_active(QAccessible::isActive())
{
    QAccessible::installActivationObserver(this);
    // Before any item's object is made: one made is kept for the item's life.
    installDrawnItemBoxes();
    // A reader asks after the object an event names as it hears it: one off the tree it would
    // read as nothing, or as a control it is not shown.
    accessibleevents::holdBackWhen(this, [this](QAccessibleEvent &event) { return holdsBack(event); });
}

AccessibleScope::~AccessibleScope()
{
    QAccessible::removeActivationObserver(this);
}

bool AccessibleScope::broughtBack(const QQuickItem *item) const
{
    return m_broughtBack.contains(item);
}

bool AccessibleScope::holdsBack(const QAccessibleEvent &event)
{
    if (!m_active || m_passing) return false;
    if (event.type() == QAccessible::ObjectShow) {
        // A new name due for what shows now is told first, as it came.
        if (auto *shown = qobject_cast<QQuickItem *>(event.object()))
            tellNamesDue([shown](const NameDue &due) { return due.item == shown; });
        return false;
    }
    const bool renamed = event.type() == QAccessible::NameChanged || event.type() == QAccessible::DescriptionChanged;
    const bool focused = event.type() == QAccessible::Focus ||
                         (event.type() == QAccessible::StateChanged &&
                          static_cast<const QAccessibleStateChangeEvent &>(event).changedStates().focused);
    if (!renamed && !focused) return false;
    auto *item = qobject_cast<QQuickItem *>(event.object());
    if (!item || !item->window()) return false;
    // A focus on a hidden item names what the user is not shown. (One covered by a layer is
    // told: a layer going gives its opener the focus back before the scope has looked again.)
    if (!renamed) return !item->isVisible();
    if (isOffTheTree(item)) return true;
    // A new name is told once a whole turn has passed after the one it came in, if the item is on
    // the tree then: a layer coming in the same turn or the next (the sheet a pressed button opens,
    // at once or once the work the press started has answered) takes what it covers off the tree,
    // and a reader hears nothing of what it no longer shows. (Once, with the name it has then,
    // however often it changed.)
    if (m_namesDue.isEmpty()) scheduleNamesDue();
    const auto due = std::find_if(m_namesDue.cbegin(), m_namesDue.cend(),
                                  [&](const NameDue &d) { return d.item == item && d.type == event.type(); });
    if (due == m_namesDue.cend()) m_namesDue.append({item, event.type(), false});
    return true;
}

void AccessibleScope::scheduleNamesDue()
{
    QTimer::singleShot(0, this, [this] {
        tellNamesDue([](const NameDue &due) { return due.turnPassed; });
        for (NameDue &due : m_namesDue)
            due.turnPassed = true;
        if (!m_namesDue.isEmpty()) scheduleNamesDue();
    });
}

void AccessibleScope::tellAsIs(const std::function<void()> &send)
{
    const bool before = std::exchange(m_passing, true);
    send();
    m_passing = before;
}

void AccessibleScope::tellNamesDue(const std::function<bool(const NameDue &)> &which)
{
    QList<NameDue> due;
    m_namesDue.removeIf([&](const NameDue &name) {
        if (!which(name)) return false;
        due << name;
        return true;
    });
    tellAsIs([&] {
        for (const NameDue &name : std::as_const(due)) {
            if (!name.item || isOffTheTree(name.item)) continue;
            QAccessibleEvent event(name.item, name.type);
            QAccessible::updateAccessibility(&event);
        }
    });
}

bool AccessibleScope::isOffTheTree(const QQuickItem *item) const
{
    // As it is now, whatever this scope last made of it (it looks again on the next turn): hidden,
    // wholly transparent, or set ignored by its view.
    if (!item->isVisible()) return true;
    bool overEveryLayer = false;
    for (const QQuickItem *up = item; up; up = up->parentItem()) {
        const QObject *properties = accessibleProperties(up);
        if (qFuzzyIsNull(up->opacity()) ||
            (properties && !takenOff(properties) && properties->property("ignored").toBool()))
            return true;
        overEveryLayer = overEveryLayer || up->property(kOverEveryLayer).toBool();
    }
    // Under a modal layer, or beside it, and not shown over it (as visit() takes such items off,
    // on the next turn once the layer has come).
    const QQuickItem *layer = m_navigator.modalLayerOf(item->window());
    return layer && !overEveryLayer && !FocusNavigator::contains(layer, item) && !FocusNavigator::contains(item, layer);
}

void AccessibleScope::accessibilityActiveChanged(bool active)
{
    m_active = active;
    if (active)
        schedule();
    else
        restoreAll();
}

void AccessibleScope::windowShown()
{
    // Qt Quick's own item objects come with the first engine that imports it, before any window
    // of it shows: the drawn boxes go ahead of them.
    installDrawnItemBoxes();
    schedule();
}

void AccessibleScope::schedule()
{
    if (m_scheduled || !m_active) return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        refresh();
    });
}

void AccessibleScope::refresh()
{
    if (!m_active) return;
    // Every window, not only the top-level ones: one that lies in another program's window (the
    // payment program's in the client's) has a parent of its own.
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows)
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible()) refreshWindow(quick);
}

void AccessibleScope::refreshWindow(QQuickWindow *window)
{
    visit(window->contentItem(), m_navigator.modalLayerOf(window), false);
}

void AccessibleScope::visit(QQuickItem *item, QQuickItem *layer, bool inLayer)
{
    inLayer = inLayer || item == layer;
    // What shows over every layer (a toast) is read whatever layer is up.
    if (layer && !inLayer) inLayer = item->property(kOverEveryLayer).toBool();
    // New items come as children; an item shown or hidden says so itself, as does each item
    // under it whose visibility follows.
    connect(item, &QQuickItem::childrenChanged, this, &AccessibleScope::schedule, Qt::UniqueConnection);
    if (QObject *properties = accessibleProperties(item)) {
        connect(item, &QQuickItem::visibleChanged, this, &AccessibleScope::schedule, Qt::UniqueConnection);
        connect(item, &QQuickItem::opacityChanged, this, &AccessibleScope::opacityMoved, Qt::UniqueConnection);
        // Under the layer, or beside it; the items it lies in stay.
        const bool covered = layer && !inLayer && !FocusNavigator::contains(item, layer);
        const bool offered = item->isVisible() && !qFuzzyIsNull(item->opacity()) && !covered;
        if (!offered && !takenOff(properties) && !properties->property("ignored").toBool()) {
            properties->setProperty(kTakenOff, true);
            properties->setProperty("ignored", true);
        } else if (offered && takenOff(properties)) {
            if (m_broughtBack.isEmpty()) QTimer::singleShot(0, this, [this] { m_broughtBack.clear(); });
            m_broughtBack << item;
            properties->setProperty(kTakenOff, QVariant());
            properties->setProperty("ignored", false);
        }
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        visit(child, layer, inLayer);
}

void AccessibleScope::opacityMoved()
{
    const auto *item = qobject_cast<const QQuickItem *>(sender());
    if (item && qFuzzyIsNull(item->opacity()) != takenOff(accessibleProperties(item))) schedule();
}

void AccessibleScope::restoreAll()
{
    std::function<void(QQuickItem *)> restore = [&restore](QQuickItem *item) {
        if (QObject *properties = accessibleProperties(item); takenOff(properties)) {
            properties->setProperty(kTakenOff, QVariant());
            properties->setProperty("ignored", false);
        }
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children)
            restore(child);
    };
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows)
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) restore(quick->contentItem());
}

} // namespace ui
