pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// One row of the support page's conversation: the user's bubble at the right, support's at the
// left behind the avatar, or the typing dots. Rows grow in from their bottom corner.
Item {
    id: root
    property bool shown: false
    property bool fromUser: false
    property bool typing: false
    property bool slide: true
    property bool quickExit: false
    property bool animated: true
    property string text

    height: shown ? content.height : 0
    opacity: shown ? 1 : 0
    Behavior on opacity {
        enabled: root.animated
        NumberAnimation { duration: root.shown ? 220 : (root.quickExit ? 60 : 220); easing.type: Easing.OutQuad }
    }

    Item {
        id: content
        width: parent.width
        height: Math.max(bubble.height, root.fromUser ? 0 : 28)
        property real grow: root.shown ? 1 : 0
        Behavior on grow { enabled: root.animated && root.shown; SpringAnimation { spring: 5; damping: 0.45; epsilon: 0.01 } }
        transform: [
            Scale {
                origin.x: root.fromUser ? content.width : 0
                origin.y: content.height
                xScale: 0.9 + 0.1 * content.grow
                yScale: xScale
            },
            Translate { y: root.slide ? 14 * (1 - content.grow) : 0 }
        ]

        Image {
            id: avatar
            visible: !root.fromUser
            anchors.bottom: parent.bottom
            width: 28
            height: 28
            sourceSize.width: 56
            sourceSize.height: 56
            source: "qrc:/qt/qml/Velmora/Onboarding/images/90.svg"
        }

        Rectangle {
            id: bubble
            x: root.fromUser ? parent.width - width : 36
            anchors.bottom: parent.bottom
            width: root.typing ? dots.width + 28 : Math.min(label.implicitWidth + 28, 270)
            height: root.typing ? dots.height + 20 : label.height + 20
            radius: 20
            color: root.fromUser ? Theme.chatAccent : Theme.incomingBubble
            border.width: root.fromUser ? 0 : 0.5
            border.color: Theme.alpha(Theme.label, 0.05)

            Text {
                id: label
                visible: !root.typing
                x: 14
                y: 10
                width: Math.min(implicitWidth, 270 - 28)
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 15
                lineHeight: 1.1
                color: root.fromUser ? Theme.onAccent : Theme.onbTextPrimary
            }

            Row {
                id: dots
                visible: root.typing
                anchors.centerIn: parent
                spacing: 4
                Repeater {
                    model: 3
                    Rectangle {
                        id: dot
                        required property int index
                        width: 8
                        height: 8
                        radius: 4
                        color: Theme.secondaryLabel
                        scale: 0.5
                        SequentialAnimation {
                            running: root.typing && root.shown
                            loops: Animation.Infinite
                            PauseAnimation { duration: dot.index * 200 }
                            NumberAnimation { target: dot; property: "scale"; from: 0.5; to: 1; duration: 600; easing.type: Easing.InOutQuad }
                            NumberAnimation { target: dot; property: "scale"; from: 1; to: 0.5; duration: 600; easing.type: Easing.InOutQuad }
                        }
                    }
                }
            }
        }
    }
}
