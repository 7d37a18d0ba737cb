pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// A one-time invitation to move a subscription held in another application into this one.
// "Перенести подписку" closes the sheet and reports the choice (the host opens the transfer
// screen 0.3 s later); "Не сейчас" only closes it.
Rectangle {
    id: root
    objectName: "migrationPromoView"
    signal transferChosen()
    signal dismissedByUser()

    color: Theme.sheetSurface
    implicitWidth: 352
    implicitHeight: 627

    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: parent.width
            Item { width: 1; height: 20 }
            TransferIllustration {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 70
            }
            Item { width: 1; height: 24 }
            Text {
                objectName: "promoTitle"
                x: 24
                width: parent.width - 48
                text: qsTr("Бесплатный перенос подписки")
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 22
                font.weight: Font.Bold
                color: Theme.label
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 10 }
            Text {
                x: 32
                width: parent.width - 64
                text: qsTr("Если у вас есть подписка в другом приложении — перенесите её сюда бесплатно")
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 15
                color: Theme.secondaryLabel
                Accessible.name: text
            }
            Item { width: 1; height: 24 }
            ProminentFillButton {
                objectName: "promoTransferButton"
                x: 32
                width: parent.width - 64
                text: qsTr("Перенести подписку")
                fill: Theme.chatAccent
                textColor: Theme.onAccent
                topPadding: 14
                bottomPadding: 14
                onClicked: {
                    BottomSheetEnvironment.dismiss(root)
                    root.transferChosen()
                }
            }
            Item { width: 1; height: 12 }
            KitButton {
                id: laterButton
                objectName: "promoLaterButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Не сейчас")
                topPadding: 4
                bottomPadding: 4
                contentItem: Text {
                    text: laterButton.text
                    font.pixelSize: 14
                    color: Theme.secondaryLabel
                }
                onClicked: {
                    root.dismissedByUser()
                    BottomSheetEnvironment.dismiss(root)
                }
            }
            Item { width: 1; height: 24 }
            Rectangle {
                x: 40
                width: parent.width - 80
                height: 1
                color: Theme.separator
            }
            Item { width: 1; height: 20 }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Как это работает")
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.secondaryLabel
                Accessible.name: text
            }
            Item { width: 1; height: 16 }
            Column {
                x: 40
                width: parent.width - 80
                spacing: 14
                Repeater {
                    model: [qsTr("Откройте старое приложение"), qsTr("Скопируйте ID устройства"),
                            qsTr("Вставьте ID и введите код")]
                    Row {
                        id: stepRow
                        required property int index
                        required property string modelData
                        width: parent.width
                        spacing: 12
                        Rectangle {
                            width: 24
                            height: 24
                            radius: 12
                            color: Theme.isDark ? Theme.yellow : Theme.label
                            Text {
                                anchors.centerIn: parent
                                text: stepRow.index + 1
                                font.pixelSize: 14
                                font.bold: true
                                color: Theme.onAccent
                            }
                        }
                        Text {
                            width: parent.width - 36
                            anchors.verticalCenter: parent.verticalCenter
                            text: stepRow.modelData
                            wrapMode: Text.WordWrap
                            font.pixelSize: 15
                            color: Theme.label
                            Accessible.name: text
                        }
                    }
                }
            }
            Item { width: 1; height: 32 }
        }
    }
    SheetCloseButton {
        anchors.top: parent.top
        anchors.right: parent.right
    }
}
