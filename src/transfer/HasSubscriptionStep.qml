pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Transfer

// This device has its own subscription: it cannot take another one, but shows its ID and how to
// move the subscription elsewhere.
Column {
    id: root
    required property TransferController c
    signal closeRequested()
    width: parent ? parent.width : 320

    Item { width: 1; height: 14 }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 72
        height: 72
        radius: 36
        color: Theme.alpha(Theme.successGreen, Theme.isDark ? 0.2 : 0.14)
        Accessible.ignored: true
        SymbolImage {
            anchors.centerIn: parent
            symbol: "checkmark.circle.fill"
            size: 36
            color: Theme.successGreen
        }
    }
    Item { width: 1; height: 16 }
    Text {
        objectName: "hasSubscriptionTitle"
        width: parent.width
        text: qsTr("На этом устройстве уже есть\nподписка")
        // Two lines as written: a column too narrow for the first one at full size gets a
        // smaller font, never a third line.
        wrapMode: Text.NoWrap
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 16
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 24
        font.weight: Font.Bold
        color: Theme.label
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 8 }
    Text {
        objectName: "hasSubscriptionText"
        width: parent.width
        text: root.c.subscriptionBlockedText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 1.2
        font.pixelSize: 15
        color: Theme.secondaryLabel
        Accessible.name: text
    }
    Item { width: 1; height: 18 }
    TransferCard {
        Column {
            width: parent.width
            spacing: 10
            Text {
                text: qsTr("ID ЭТОГО УСТРОЙСТВА")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: Theme.secondaryLabel
            }
            KitButton {
                objectName: "deviceIDRow"
                width: parent.width
                text: qsTr("Скопировать ID")
                // The row shows the ID and copies it: read out as the ID, apart from the button
                // below that copies it too.
                Accessible.name: qsTr("ID этого устройства: %1").arg(root.c.deviceIDText.replace(/\n/g, ""))
                leftPadding: 14
                rightPadding: 14
                topPadding: 12
                bottomPadding: 12
                background: Rectangle {
                    radius: 14
                    color: Theme.isDark ? Theme.hex("3A3A3C") : Theme.hex("F2F2F7")
                }
                contentItem: Row {
                    spacing: 12
                    Text {
                        objectName: "deviceIDText"
                        width: parent.width - 12 - 18
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.c.deviceIDText
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        lineHeight: 1.2
                        font.family: "monospace"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: Theme.label
                    }
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "doc.on.doc"
                        size: 18
                        color: Theme.secondaryLabel
                    }
                }
                onClicked: root.c.copyDeviceID()
            }
        }
    }
    Item { width: 1; height: 12 }
    TransferCard {
        Column {
            width: parent.width
            Text {
                text: qsTr("КАК ПЕРЕНЕСТИ НА ДРУГОЕ УСТРОЙСТВО")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: Theme.secondaryLabel
                Accessible.role: Accessible.Heading
                Accessible.name: qsTr("Как перенести на другое устройство")
            }
            Item { width: 1; height: 4 }
            Repeater {
                model: [qsTr("Установите приложение на новом устройстве"),
                        qsTr("Там: Настройки → Перенести подписку → вставьте этот ID"),
                        qsTr("Код появится здесь, на Главной — введите его на новом устройстве")]
                Column {
                    id: instruction
                    required property int index
                    required property string modelData
                    width: parent.width
                    Rectangle {
                        visible: instruction.index > 0
                        x: 40
                        width: parent.width - 40
                        height: 1
                        color: Theme.separator
                    }
                    Row {
                        width: parent.width
                        topPadding: 8
                        bottomPadding: 8
                        spacing: 14
                        Rectangle {
                            width: 26
                            height: 26
                            radius: 13
                            color: Theme.accent
                            Text {
                                anchors.centerIn: parent
                                text: instruction.index + 1
                                font.pixelSize: 13
                                font.bold: true
                                color: Theme.onAccent
                            }
                        }
                        Text {
                            width: parent.width - 40
                            text: instruction.modelData
                            wrapMode: Text.WordWrap
                            lineHeight: 1.2
                            font.pixelSize: 14
                            color: Theme.label
                            // With its number, drawn beside it.
                            Accessible.name: (instruction.index + 1) + ". " + text
                        }
                    }
                }
            }
        }
    }
    Item { width: 1; height: 16 }
    TransferButton {
        objectName: "copyDeviceIDButton"
        text: qsTr("Скопировать ID")
        onClicked: root.c.copyDeviceID()
    }
    Item { width: 1; height: 6 }
    KitButton {
        id: understoodButton
        objectName: "transferUnderstoodButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Понятно")
        topPadding: 10
        bottomPadding: 10
        contentItem: Text {
            text: understoodButton.text
            font.pixelSize: 15
            font.weight: Font.Medium
            color: Theme.secondaryLabel
        }
        onClicked: root.closeRequested()
    }
    Item { width: 1; height: 14 }
}
