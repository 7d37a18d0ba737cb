import QtQuick
import Velmora.Ui

// A platform symbol ("xmark", "play.fill", ...) from the kit's symbol table, drawn in `color`
// and fitted into `size` pixels.
Image {
    id: root
    property string symbol
    property color color: Theme.label
    property real size: 17

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    sourceSize.width: size * 2
    sourceSize.height: size * 2
    source: symbol.length > 0 ? "image://symbol/" + symbol + "/" + String(color).replace("#", "") : ""
    smooth: true
    Accessible.ignored: true
}
