#include "ui/kit/accessiblescope.h"
#include "ui/kit/drawnitemaccessible.h"

#include "ui/kit/focusnavigator.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <functional>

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
}

AccessibleScope::~AccessibleScope()
{
    QAccessible::removeActivationObserver(this);
}

bool AccessibleScope::broughtBack(const QQuickItem *item) const
{
    return m_broughtBack.contains(item);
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
