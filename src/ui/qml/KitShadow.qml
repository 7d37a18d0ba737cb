import QtQuick
import Qt5Compat.GraphicalEffects
import Velmora.Ui

// A soft shadow of `source`'s shape, drawn behind it. Place it as a sibling under the source.
DropShadow {
    horizontalOffset: 0
    verticalOffset: 0
    samples: Math.min(41, radius * 2 + 1)
    transparentBorder: true
    cached: true
}
