#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace support {

// Places its visible children side by side from the left, each at its implicit size, starting a
// new row for a child that would end beyond the right edge (see flowPlacements()).
class ChipFlow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
public:
    explicit ChipFlow(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QList<QQuickItem *> placedChildren() const;
    qreal m_spacing = 8;
};

} // namespace support
