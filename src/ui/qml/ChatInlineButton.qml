import QtQuick
import Velmora.Ui

// A card in the support chat that leads out of it: a round icon, a bold title, a smaller
// subtitle and a chevron, in the caller's two colours.
KitButton {
    id: control
    property color fill: Theme.cardSurface
    property color foreground: Theme.label
    property string symbol
    property string title
    property string subtitle

    leftInset: 0
    implicitWidth: 320
    implicitHeight: row.implicitHeight + 24
    text: title
    // The subtitle is read after the title, as it is drawn under it.
    Accessible.description: subtitle
    background: Item {
        Rectangle {
            id: card
            anchors.fill: parent
            radius: 16
            color: control.fill
        }
        KitShadow {
            anchors.fill: card
            source: card
            z: -1
            radius: 6
            verticalOffset: 3
            color: Theme.alpha("black", 0.12)
        }
    }
    contentItem: Item {
        implicitHeight: row.implicitHeight
        Row {
            id: row
            x: 14
            width: parent.width - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Rectangle {
                width: 36
                height: 36
                radius: 18
                color: Theme.alpha(control.foreground, 0.16)
                anchors.verticalCenter: parent.verticalCenter
                SymbolImage { anchors.centerIn: parent; symbol: control.symbol; size: 16; color: control.foreground }
            }
            Column {
                width: row.width - 36 - 13 - 24 - 4
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: control.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: control.foreground
                }
                Text {
                    width: parent.width
                    text: control.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: Theme.alpha(control.foreground, 0.75)
                }
            }
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.right"
                size: 13
                color: Theme.alpha(control.foreground, 0.65)
            }
        }
    }
}
