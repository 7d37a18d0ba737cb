import QtQuick
import QtQuick.Controls
import Velmora.Ui

// A card under a support reply: manage the subscription, write in Telegram or reach an operator.
AbstractButton {
    id: root
    required property var card // {card, title, subtitle}
    signal activated()

    readonly property color fill: card.card === "telegram" ? SupportPalette.telegramBlue
                                : card.card === "operator" ? SupportPalette.operatorGreen
                                : SupportPalette.accent
    readonly property color ink: card.card === "manage" ? SupportPalette.onAccent : SupportPalette.onCard
    readonly property string symbol: card.card === "telegram" ? "paperplane.fill"
                                   : card.card === "operator" ? "person.fill" : "creditcard"

    objectName: "card_" + card.card
    implicitHeight: 60
    Accessible.name: card.title
    Accessible.onPressAction: clicked()
    onClicked: activated()

    background: Rectangle {
        radius: 16
        color: root.fill
        opacity: root.down ? 0.8 : 1
    }
    contentItem: Item {
        SymbolImage {
            id: icon
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.symbol
            size: 20
            color: root.ink
        }
        Column {
            anchors.left: icon.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: root.card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: root.ink
            }
            Text {
                width: parent.width
                text: root.card.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: root.ink
                opacity: 0.8
            }
        }
        SymbolImage {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.right"
            size: 12
            color: root.ink
        }
    }
}
