import QtQuick
import Velmora.Ui

// A full-width button of the subscription screens: an optional symbol and a title on a shadowed
// rounded rectangle.
KitButton {
    id: root
    property string symbol
    property color textColor: Theme.label
    property color fill: Theme.raisedCard
    topPadding: 14
    bottomPadding: 14
    opacity: down ? 0.85 : 1
    background: Item {
        Rectangle {
            id: face
            anchors.fill: parent
            radius: 14
            color: root.fill
        }
        KitShadow {
            anchors.fill: face
            source: face
            z: -1
            radius: 6
            verticalOffset: 3
            color: Theme.raisedCardShadow
        }
    }
    contentItem: Item {
        implicitHeight: label.implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 10
            SymbolImage {
                visible: root.symbol.length > 0
                symbol: root.symbol
                size: 16
                color: root.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                text: root.text
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: root.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
