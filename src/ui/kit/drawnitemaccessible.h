#pragma once

#include <QRect>

class QQuickItem;

namespace ui {

// The item's rectangle as its window draws it, in screen coordinates (scaled with the canvas it
// lies on); empty when it is in no window.
QRect drawnBox(const QQuickItem *item);

// Makes the boxes that the accessibility tree gives for Qt Quick items the boxes they are drawn
// in. Qt Quick places an item's box at its scene position but keeps its own, unscaled size, while
// every screen of the client is drawn on a canvas scaled to its window: a magnifier or a screen
// reader's highlight would show the boxes too large (or too small) by the canvas's scale. The
// items' accessible objects are Qt Quick's own but for their box, which is the item's rectangle as
// drawn, in screen coordinates. The kit's own objects of controls give the same box. Safe to call
// again: the newest call puts these objects first again, ahead of Qt Quick's, which loads its own
// when the first engine imports it.
void installDrawnItemBoxes();

} // namespace ui
