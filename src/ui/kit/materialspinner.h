#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

// One frame of the spinner: the arc runs from `tail` to `head` (fractions of the outline, at most
// 0.75) and the drawing is turned by `angle` degrees.
struct SpinnerFrame {
    double head = 0;
    double tail = 0;
    double angle = 0;
};

// The frame `elapsed` seconds after the spinner started (a negative time counts as 0). The arc
// grows over the first half of each 1.333 s cycle and shrinks from its back over the second;
// the circle turns once every 1.568 s plus 270 degrees per finished cycle.
SpinnerFrame spinnerFrame(double elapsed);

// The small indeterminate progress indicator: a stroked arc, redrawn every frame while visible.
// It has no size of its own; the circle fills the item.
class MaterialSpinner : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
public:
    explicit MaterialSpinner(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void lineWidthChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    QColor m_color = Qt::black;
    qreal m_lineWidth = 1.5;
    QElapsedTimer m_started;
};

} // namespace ui
