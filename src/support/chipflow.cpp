/*
 * Lays out child items in Qt Quick's polish step. A change of spacing, width, children, or a
 * child's implicit size or visibility only requests a polish; updatePolish() then measures the
 * children, gets their positions from flowPlacements() and publishes the height as its own
 * implicit height. Several requests before a frame thus cost one pass.
 */
#include "support/chipflow.h"

#include "support/chatlayout.h"

namespace support {

ChipFlow::ChipFlow(QQuickItem *parent) : QQuickItem(parent) {}

void ChipFlow::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(spacing, m_spacing)) return;
    m_spacing = spacing;
    emit spacingChanged();
    polish();
}

QList<QQuickItem *> ChipFlow::placedChildren() const
{
    QList<QQuickItem *> items;
    // An item without any implicit size, such as a Repeater, is left out, as it would otherwise
    // count as a chip and add spacing.
    for (QQuickItem *child : childItems())
        if (child->isVisible() && (child->implicitWidth() > 0 || child->implicitHeight() > 0)) items.append(child);
    return items;
}

void ChipFlow::updatePolish()
{
    const QList<QQuickItem *> items = placedChildren();
    QList<QSizeF> sizes;
    for (QQuickItem *item : items)
        sizes.append(QSizeF(item->implicitWidth(), item->implicitHeight()));
    const QList<QPointF> points = flowPlacements(sizes, m_spacing, QPointF(0, 0), width());
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i]->setPosition(points[i]);
        items[i]->setSize(sizes[i]);
    }
    // With no width set, the size is worked out without a limit and also supplies the implicit
    // width. Once there is a width, the implicit width is left alone.
    const QSizeF size = flowSize(sizes, m_spacing, width() > 0 ? std::optional<double>(width()) : std::nullopt);
    setImplicitHeight(size.height());
    if (width() <= 0) setImplicitWidth(size.width());
}

void ChipFlow::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange && data.item) {
        connect(data.item, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
    }
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, data);
}

void ChipFlow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The height follows from the layout itself, so reacting to it would request another pass
    // after the flow's own result.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

} // namespace support
