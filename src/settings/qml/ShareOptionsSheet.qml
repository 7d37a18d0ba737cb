pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// The share choice: a QR code or the link. It only reports the choice.
Column {
    id: sheet
    objectName: "shareOptionsSheet"
    signal qrCode()
    signal shareLink()
    width: parent ? parent.width : 352

    SheetPageHeader { width: parent.width; title: qsTr("Поделиться с другом") }

    Row {
        x: 20
        width: parent.width - 40
        spacing: 12
        topPadding: 8
        bottomPadding: 24
        Repeater {
            model: [["qrcode", qsTr("QR-код"), "qr"], ["square.and.arrow.up", qsTr("Ссылка"), "link"]]
            delegate: KitButton {
                id: option
                required property var modelData
                objectName: "shareTile_" + modelData[2]
                width: (sheet.width - 40 - 12) / 2
                height: 110
                Accessible.name: modelData[1]
                background: Rectangle { radius: 16; color: Theme.isDark ? Theme.hex("2C2C2E") : Theme.hex("EFEFF4") }
                contentItem: Column {
                    spacing: 10
                    topPadding: 22
                    SymbolImage { anchors.horizontalCenter: parent.horizontalCenter; symbol: option.modelData[0]; size: 34; color: Theme.label }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: option.modelData[1]; font.pixelSize: 14; font.weight: Font.Medium; color: Theme.label }
                }
                onClicked: modelData[2] === "qr" ? sheet.qrCode() : sheet.shareLink()
            }
        }
    }
}
