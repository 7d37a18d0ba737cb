#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>

#include <optional>

class QWindow;

namespace app {

// The main window shows a 393 x 700 canvas scaled to fit, so the window keeps that ratio: its
// width stays between bounds that depend on the screen, and the height follows the width.
namespace windowsizing {

inline constexpr QSizeF kCanvas{393, 700};
inline constexpr double kMinWidth = 352;
inline constexpr double kMaxWidth = 457.6;
inline constexpr double kSmallestWidth = 288;
inline constexpr double kRatio = 700.0 / 393.0;

struct WidthBounds {
    double lower = kMinWidth;
    double upper = kMaxWidth;
};

// Bounds for a screen whose free height is `visibleHeight` (none: no screen) and a title bar of
// `titlebar`.
WidthBounds widthBounds(std::optional<double> visibleHeight, double titlebar);

// Which edges a resize moves.
struct Drag {
    QSizeF start;
    bool horizontal = false;
    bool vertical = false;
};

// The allowed outer size for a proposed one: the width the drag implies, within the bounds, and
// the height that goes with it.
QSizeF constrainedSize(QSizeF proposed, double titlebar, const std::optional<Drag> &drag, WidthBounds bounds);

// The uniform scale of the canvas in a content area of `area`.
double canvasScale(QSizeF area);

} // namespace windowsizing

// Keeps a window at the canvas ratio: sets its size limits from its screen, brings the window
// within them and onto the screen as it is attached, and corrects each resize the window manager
// lets through. Differences of a pixel or less are left alone.
class WindowAspectLock : public QObject {
    Q_OBJECT
public:
    explicit WindowAspectLock(QWindow *window, QObject *parent = nullptr);
    void align();

private:
    void applyLimits();
    void keepOnScreen();

    QPointer<QWindow> m_window;
    QSize m_last;
    bool m_aligning = false;
};

} // namespace app
