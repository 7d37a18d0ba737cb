import QtQuick
import Qt5Compat.GraphicalEffects

// The blur behind a KitShadow, made by the Loader inside it.
DropShadow {
    readonly property KitShadow shadow: parent ? parent.parent as KitShadow : null
    source: shadow ? shadow.source : null
    radius: shadow ? shadow.radius : 0
    horizontalOffset: shadow ? shadow.horizontalOffset : 0
    verticalOffset: shadow ? shadow.verticalOffset : 0
    color: shadow ? shadow.color : "black"
    samples: Math.min(41, radius * 2 + 1)
    transparentBorder: true
    cached: true
}
