import QtQuick
import Velmora.Ui
import Velmora.Transfer

// The subscription has moved here: the new end date and the way home.
Column {
    id: root
    required property TransferController c
    signal closeRequested()
    width: parent ? parent.width : 320

    Item { width: 1; height: 44 }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 96
        height: 96
        radius: 48
        color: Theme.alpha(Theme.successGreen, Theme.isDark ? 0.20 : 0.14)
        Accessible.ignored: true
        SymbolImage {
            anchors.centerIn: parent
            symbol: "checkmark.circle.fill"
            size: 48
            color: Theme.successGreen
        }
    }
    Item { width: 1; height: 24 }
    Text {
        objectName: "successTitle"
        width: parent.width
        text: qsTr("Подписка перенесена")
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 26
        font.weight: Font.Bold
        color: Theme.label
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 8 }
    Text {
        width: parent.width
        text: qsTr("Теперь она работает на этом устройстве")
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 15
        color: Theme.secondaryLabel
        Accessible.name: text
    }
    Item { width: 1; height: 24 }
    // The end date, when the service named one.
    TransferCard {
        visible: root.c.successDateText.length > 0
        Row {
            width: parent.width
            spacing: 14
            Rectangle {
                width: 40
                height: 40
                radius: 20
                color: Theme.alpha(Theme.successGreen, 0.14)
                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "timer"
                    size: 20
                    color: Theme.successGreen
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: qsTr("Подписка активна до")
                    font.pixelSize: 13
                    color: Theme.secondaryLabel
                }
                Text {
                    objectName: "successDate"
                    text: root.c.successDateText
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: Theme.label
                    Accessible.name: qsTr("Подписка активна до ") + text
                }
            }
        }
    }
    Item { width: 1; height: root.c.successDateText.length > 0 ? 28 : 0 }
    TransferButton {
        objectName: "successHomeButton"
        text: qsTr("На главную")
        onClicked: {
            root.c.goHome()
            root.closeRequested()
        }
    }
    Item { width: 1; height: 24 }
}
