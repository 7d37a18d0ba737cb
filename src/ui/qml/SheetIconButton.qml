import QtQuick
import Velmora.Ui

// The round face of a sheet's back and close buttons: a symbol in the secondary colour on a
// faint circle, 36 x 36.
KitButton {
    id: control
    property string symbol: "xmark"
    property real fillOpacityDark: 0.1
    property real fillOpacityLight: 0.06

    implicitWidth: 36
    implicitHeight: 36
    background: Rectangle {
        radius: width / 2
        color: Theme.isDark ? Theme.alpha("white", control.fillOpacityDark) : Theme.alpha("black", control.fillOpacityLight)
        opacity: control.down ? 0.7 : 1
    }
    contentItem: Item {
        SymbolImage {
            anchors.centerIn: parent
            symbol: control.symbol
            size: 15
            color: Theme.secondaryLabel
        }
    }
}
