#pragma once

// Reaching and pressing the items of a Qt Quick scene by their object names.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kittest {

// The first item named `name` at or below `root`, in the item tree: items a Repeater or a Loader
// makes are children there, not in the object tree.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

// The same, passing over items that are not shown (a hidden one may share its name with the one
// on screen).
inline QQuickItem *findShownItem(QQuickItem *root, const QString &name)
{
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findShownItem(child, name)) return found;
    return nullptr;
}

// The item's centre in window coordinates.
inline QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A left click at the centre of the item.
inline void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
}

} // namespace kittest
