import QtQuick
import Velmora.Ui

// A miniature of the main window in which a page demo plays: a title, the demo and the tab bar
// on a rounded card. With `tappable` a tap anywhere on the card emits `tapped`.
Item {
    id: root
    property string title
    property int activeTab: 0
    property bool tappable: false
    default property alias content: body.data
    signal tapped()

    implicitWidth: 396 + 44
    implicitHeight: card.height

    Rectangle {
        id: card
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(396, root.width - 44)
        height: column.height + 28
        radius: 28
        color: Theme.cardSurface
        border.color: Theme.onbDivider
        border.width: 1

        MouseArea {
            anchors.fill: parent
            enabled: root.tappable
            onClicked: root.tapped()
        }

        Column {
            id: column
            x: 16
            y: 14
            width: card.width - 32

            Text {
                width: parent.width
                leftPadding: 2
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.Bold
                color: Theme.onbTextPrimary
            }
            Item { width: 1; height: 10 }
            Item {
                id: body
                width: parent.width
                height: childrenRect.height
            }
            Item { width: 1; height: 10 }
            MiniTabBar {
                width: parent.width
                activeTab: root.activeTab
            }
        }
    }
}
