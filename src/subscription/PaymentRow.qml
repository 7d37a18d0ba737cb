import QtQuick
import Velmora.Ui

// One payment of the history: the status badge, the date and description, and the amount.
Item {
    id: root
    required property var payment
    implicitHeight: row.implicitHeight + 32

    readonly property color statusColor: payment.status === "success" ? Theme.green
                                       : payment.status === "pending" ? Theme.orange
                                       : payment.status === "failed" ? Theme.red
                                       : Theme.gray

    Accessible.role: Accessible.StaticText
    Accessible.name: [payment.date, payment.description, payment.amount].filter(s => s.length > 0).join(", ")

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 14
        color: Theme.raisedCard
    }
    KitShadow {
        anchors.fill: card
        source: card
        z: -1
        radius: 4
        verticalOffset: 2
        color: Theme.raisedCardShadow
    }
    Row {
        id: row
        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14
        Rectangle {
            width: 40
            height: 40
            radius: 20
            color: Theme.alpha(root.statusColor, 0.15)
            anchors.verticalCenter: parent.verticalCenter
            SymbolImage {
                anchors.centerIn: parent
                symbol: root.payment.symbol
                size: 18
                color: root.statusColor
            }
        }
        Column {
            width: row.width - 40 - amount.width - 2 * row.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                visible: text.length > 0
                width: parent.width
                text: root.payment.date
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.label
            }
            Text {
                visible: text.length > 0
                width: parent.width
                text: root.payment.description
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: Theme.secondaryLabel
            }
        }
        Text {
            id: amount
            anchors.verticalCenter: parent.verticalCenter
            text: root.payment.amount
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: Theme.label
        }
    }
}
