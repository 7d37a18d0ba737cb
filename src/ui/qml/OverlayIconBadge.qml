import QtQuick
import Velmora.Ui

// A dialog's bare symbol, 34 points, in its tint or the overlay accent.
SymbolImage {
    property color tint: "transparent"
    size: 34
    color: tint.a > 0 ? tint : (Theme.isDark ? Theme.yellow : Theme.ink)
}
