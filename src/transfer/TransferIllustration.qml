import QtQuick
import Velmora.Ui

// The service's round logo with a small badge of two arrows over its lower trailing corner.
Item {
    id: root
    property real size: 64
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.yellow
        SymbolImage {
            anchors.centerIn: parent
            symbol: "lock.shield.fill"
            size: root.size * 0.48
            color: Theme.black
        }
    }
    Item {
        readonly property real badge: root.size * 0.36
        width: badge
        height: badge
        x: root.size - badge + 3
        y: root.size - badge + 3
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.groupedBackground
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2.5
            radius: width / 2
            color: Theme.accent
            SymbolImage {
                anchors.centerIn: parent
                symbol: "arrow.left.arrow.right"
                size: root.size * 0.17
                color: Theme.onAccent
            }
        }
    }
}
