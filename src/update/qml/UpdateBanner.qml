import QtQuick
import Velmora.Ui
import Velmora.Updates

// The update banner: shown while the updater has something to say (an offer, a download, a ready
// update, a failure), with its action and, where the state allows, a close button.
Rectangle {
    id: banner
    objectName: "updateBanner"
    visible: UpdateStatus.hasUpdateActivity
    implicitHeight: visible ? content.implicitHeight + 28 : 0
    radius: Theme.radiusCard
    color: Theme.cardSurface

    Row {
        id: content
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 12
        Rectangle {
            width: 40
            height: 40
            radius: 12
            color: Theme.hex("1B1B1D")
            DownloadArrow {
                width: 20
                height: 21
                anchors.centerIn: parent
            }
        }
        Column {
            width: parent.width - 40 - 12 - (action.visible ? action.width + 12 : 0)
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "updateBannerTitle"
                width: parent.width
                text: UpdateStatus.bannerTitle
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.label
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "updateBannerDetail"
                width: parent.width
                text: UpdateStatus.detailText
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: UpdateStatus.failed ? Theme.hex("FF5F56") : Theme.secondaryLabel
                wrapMode: Text.Wrap
            }
        }
        KitButton {
            id: action
            objectName: "updateBannerAction"
            visible: UpdateStatus.bannerHasAction
            anchors.verticalCenter: parent.verticalCenter
            width: label.implicitWidth + 24
            height: 32
            text: UpdateStatus.bannerActionTitle
            onClicked: UpdateStatus.bannerAction()
            background: Rectangle {
                radius: 16
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.hex("FFDD2D") }
                    GradientStop { position: 1; color: Theme.hex("FFD600") }
                }
            }
            contentItem: Text {
                id: label
                text: action.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.hex("000000")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
