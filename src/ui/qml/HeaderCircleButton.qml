import QtQuick
import Velmora.Ui

// A round header button of a pushed screen: a 16-point symbol on a 34-point circle with a soft
// shadow, in a 44-point hit area.
KitButton {
    id: control
    property string symbol
    implicitWidth: 44
    implicitHeight: 44
    // The focus ring goes round the circle drawn, not the hit area: at the window's top edge, in
    // a header, it then shows whole.
    readonly property Item focusFrame: circle
    readonly property real focusRadius: 17
    background: Item {
        Rectangle {
            id: circle
            width: 34
            height: 34
            anchors.centerIn: parent
            radius: 17
            color: Theme.isDark ? Qt.rgba(0.17, 0.17, 0.17, 1) : "white"
            opacity: control.down ? 0.8 : 1
        }
        KitShadow {
            anchors.fill: circle
            source: circle
            z: -1
            radius: 3
            verticalOffset: 1
            color: Theme.alpha("black", Theme.isDark ? 0.4 : 0.12)
        }
    }
    contentItem: Item {
        SymbolImage {
            anchors.centerIn: parent
            symbol: control.symbol
            size: 16
            color: Theme.label
        }
    }
}
