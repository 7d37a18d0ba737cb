#include "app/windowsizing.h"

#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace app {
namespace windowsizing {

WidthBounds widthBounds(std::optional<double> visibleHeight, double titlebar)
{
    if (!visibleHeight) return {};
    double upper = (*visibleHeight - titlebar) * kCanvas.width() / kCanvas.height();
    upper = std::min(std::max(upper, kSmallestWidth), kMaxWidth);
    return {std::min(upper, kMinWidth), upper};
}

QSizeF constrainedSize(QSizeF proposed, double titlebar, const std::optional<Drag> &drag, WidthBounds bounds)
{
    double width = proposed.width();
    if (drag) {
        const double hw = (proposed.height() - titlebar) / kRatio;
        if (drag->vertical && !drag->horizontal) {
            width = hw;
        } else if (drag->horizontal && !drag->vertical) {
            width = proposed.width();
        } else {
            const double dW = std::abs(proposed.width() - drag->start.width());
            const double dH = std::abs(hw - (drag->start.height() - titlebar) / kRatio);
            width = dH <= dW ? proposed.width() : hw;
        }
    }
    width = std::min(bounds.upper, std::max(bounds.lower, width));
    return {width, titlebar + kRatio * width};
}

double canvasScale(QSizeF area)
{
    return std::min(area.width() / kCanvas.width(), area.height() / kCanvas.height());
}

} // namespace windowsizing

WindowAspectLock::WindowAspectLock(QWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    applyLimits();
    // The window opens at a size its screen allows (a short screen's is below the default) and
    // with its top left on that screen's free area.
    m_last = window->size();
    align();
    keepOnScreen();
    // The window manager reports a resize after it happened: correct it on the next turn.
    auto later = [this] { QTimer::singleShot(0, this, &WindowAspectLock::align); };
    connect(window, &QWindow::widthChanged, this, later);
    connect(window, &QWindow::heightChanged, this, later);
    connect(window, &QWindow::screenChanged, this, [this, later] {
        applyLimits();
        later();
    });
}

void WindowAspectLock::applyLimits()
{
    if (!m_window) return;
    QScreen *screen = m_window->screen();
    const auto bounds = windowsizing::widthBounds(
        screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt, 0);
    m_window->setMinimumSize(
        QSize(int(std::floor(bounds.lower)), int(std::floor(bounds.lower * windowsizing::kRatio))));
    m_window->setMaximumSize(QSize(int(std::ceil(bounds.upper)), int(std::ceil(bounds.upper * windowsizing::kRatio))));
}

void WindowAspectLock::keepOnScreen()
{
    QScreen *screen = m_window ? m_window->screen() : nullptr;
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    // A window larger than the free area keeps its top left edge in it, the title bar in sight.
    const int x = std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height()));
    // A window that lies in it already is left where the window manager puts it.
    if (x != frame.x() || y != frame.y()) m_window->setFramePosition(QPoint(x, y));
}

void WindowAspectLock::align()
{
    if (!m_window || m_aligning) return;
    const QSize size = m_window->size();
    if (size.width() <= 0 || size.height() <= 0 || (m_window->windowStates() & Qt::WindowFullScreen)) return;
    QScreen *screen = m_window->screen();
    const auto bounds = windowsizing::widthBounds(
        screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt, 0);
    // Without edge information the dimension that moved more since the last size leads.
    const windowsizing::Drag drag{QSizeF(m_last), false, false};
    const QSizeF target = windowsizing::constrainedSize(QSizeF(size), 0, drag, bounds);
    m_aligning = true;
    if (std::abs(target.width() - size.width()) > 1 || std::abs(target.height() - size.height()) > 1)
        m_window->resize(int(std::lround(target.width())), int(std::lround(target.height())));
    m_last = m_window->size();
    m_aligning = false;
}

} // namespace app
