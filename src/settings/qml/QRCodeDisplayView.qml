import QtQuick
import Velmora.Ui
import Velmora.Settings

// The share address as a QR code on a white card.
Item {
    id: view
    objectName: "qrCodeView"
    property string downloadURL

    SheetPageHeader { id: header; width: parent.width; title: qsTr("Поделиться") }

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: header.height / 2 - 20
        width: parent.width
        spacing: 30
        Rectangle {
            objectName: "qrCard"
            visible: qr.valid
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220; height: 220
            radius: 20
            color: "white"
            QrCodeItem {
                id: qr
                objectName: "qrCode"
                anchors.centerIn: parent
                width: 180; height: 180
                text: view.downloadURL
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("QR-код")
            }
        }
        Text {
            x: 40; width: parent.width - 80
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("QR-код для скачивания Velmora.")
            Accessible.name: text
            font.pixelSize: 16; font.weight: Font.Medium; color: Theme.label
        }
    }
}
