import QtQuick
import Velmora.Ui

// The shadowed card of the subscription screens: a header (picture, title, status line), an
// optional line of text, and title-and-value rows under a divider.
Item {
    id: root
    property string title
    property string status
    property color statusColor: Theme.green
    property string subtitle
    property var rows: []
    property string symbol: "creditcard.fill"

    implicitHeight: content.implicitHeight + 40

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 18
        color: Theme.raisedCard
    }
    KitShadow {
        anchors.fill: card
        source: card
        z: -1
        radius: 10
        verticalOffset: 5
        color: Theme.raisedCardShadow
    }
    Column {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 18
        Row {
            width: parent.width
            spacing: 12
            Rectangle {
                width: 48
                height: 48
                radius: 24
                color: Theme.accent
                SymbolImage {
                    anchors.centerIn: parent
                    symbol: root.symbol
                    size: 22
                    color: Theme.onAccent
                }
            }
            Column {
                width: parent.width - 60
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "subscriptionTitle"
                    width: parent.width
                    text: root.title
                    textFormat: Text.PlainText
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 14
                    elide: Text.ElideRight
                    font.pixelSize: 20
                    font.bold: true
                    color: Theme.label
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Row {
                    spacing: 6
                    Rectangle {
                        width: 8
                        height: 8
                        radius: 4
                        color: root.statusColor
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "subscriptionStatus"
                        text: root.status
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: root.statusColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
        Text {
            visible: text.length > 0
            width: parent.width
            text: root.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: Theme.secondaryLabel
        }
        Rectangle {
            visible: root.rows.length > 0
            width: parent.width
            height: 1
            color: Theme.separator
        }
        Column {
            visible: root.rows.length > 0
            width: parent.width
            spacing: 10
            Repeater {
                model: root.rows
                delegate: InfoRow {
                    required property var modelData
                    width: parent.width
                    title: modelData.title
                    value: modelData.value
                }
            }
        }
    }
}
