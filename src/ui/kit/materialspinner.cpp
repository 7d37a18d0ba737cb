#include "ui/kit/materialspinner.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace ui {

namespace {
constexpr double cycleSeconds = 1.333;
constexpr double turnSeconds = 1.568;
constexpr double maxArc = 0.75;
constexpr double extraTurnDegrees = 270;

double ease(double u)
{
    return u < 0.5 ? 4 * u * u * u : 1 - std::pow(2 - 2 * u, 3) / 2;
}
} // namespace

SpinnerFrame spinnerFrame(double elapsed)
{
    if (elapsed < 0) elapsed = 0;
    const double cycle = std::floor(elapsed / cycleSeconds);
    const double phase = (elapsed - cycle * cycleSeconds) / cycleSeconds;
    SpinnerFrame f;
    f.head = maxArc * (2 * phase < 1 ? ease(2 * phase) : 1);
    f.tail = maxArc * (2 * phase - 1 >= 0 ? ease(2 * phase - 1) : 0);
    f.angle = elapsed / turnSeconds * 360 + cycle * extraTurnDegrees;
    return f;
}

MaterialSpinner::MaterialSpinner(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    m_started.start();
}

void MaterialSpinner::setColor(const QColor &color)
{
    if (color == m_color) return;
    m_color = color;
    emit colorChanged();
    update();
}

void MaterialSpinner::setLineWidth(qreal width)
{
    if (qFuzzyCompare(width, m_lineWidth)) return;
    m_lineWidth = width;
    emit lineWidthChanged();
    update();
}

void MaterialSpinner::itemChange(ItemChange change, const ItemChangeData &data)
{
    // Each drawn frame asks for the next while the spinner is in a window and visible.
    if (change == ItemSceneChange && data.window)
        connect(data.window, &QQuickWindow::afterAnimating, this, [this] {
            if (isVisible()) update();
        });
    QQuickPaintedItem::itemChange(change, data);
}

void MaterialSpinner::paint(QPainter *painter)
{
    // Ask for the next frame whatever this one draws: the arc is empty at the start of a cycle.
    if (window() && isVisible()) window()->update();
    const SpinnerFrame f = spinnerFrame(m_started.elapsed() / 1000.0);
    const double span = f.head - f.tail;
    if (span <= 0) return;
    const qreal inset = m_lineWidth / 2;
    const QRectF box = boundingRect().adjusted(inset, inset, -inset, -inset);
    if (box.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(box.center());
    painter->rotate(f.angle);
    painter->translate(-box.center());
    QPen pen(m_color, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    // The outline starts at the circle's rightmost point and runs clockwise on screen.
    painter->drawArc(box, int(-f.tail * 360 * 16), int(-span * 360 * 16));
}

} // namespace ui
