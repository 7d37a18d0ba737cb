#include "drawnitemaccessible.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace ui {

namespace {

class DrawnItemAccessible : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    // Where Qt Quick gives none (a hidden item) none either; an item without a size keeps the
    // size Qt Quick falls back on, scaled as the scene draws the item.
    QRect rect() const override
    {
        const QRect box = QAccessibleQuickItem::rect();
        if (box.isNull()) return box;
        if (item()->width() > 0 && item()->height() > 0) return drawnBox(item());
        const QRectF unit = item()->mapRectToScene(QRectF(0, 0, 1, 1));
        return QRectF(box.topLeft(), QSizeF(box.width() * unit.width(), box.height() * unit.height())).toRect();
    }
};

// In place of Qt Quick's, for the items it makes objects for: those answered at a class of their
// own (the kit's controls) are not asked for here.
QAccessibleInterface *drawnItemFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QQuickItem")) return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    return new DrawnItemAccessible(item);
}

} // namespace

QRect drawnBox(const QQuickItem *item)
{
    QQuickWindow *window = item->window();
    if (!window) return {};
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRectF(window->mapToGlobal(scene.topLeft()), scene.size()).toRect();
}

void installDrawnItemBoxes()
{
    // The newest factory is asked first.
    QAccessible::removeFactory(drawnItemFactory);
    QAccessible::installFactory(drawnItemFactory);
}

} // namespace ui
