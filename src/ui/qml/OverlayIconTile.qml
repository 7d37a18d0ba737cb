import QtQuick
import Velmora.Ui

// A dialog's symbol on a soft 64-point tile.
Rectangle {
    property string symbol
    width: 64
    height: 64
    radius: 18
    color: Theme.isDark ? Theme.alpha("white", 0.08) : Theme.alpha("black", 0.05)
    Accessible.ignored: true
    SymbolImage {
        anchors.centerIn: parent
        symbol: parent.symbol
        size: 30
        color: Theme.isDark ? Theme.yellow : Theme.ink
    }
}
