pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Support

// Three dots that pulse in turn while a support reply is awaited.
Item {
    id: root
    property var chat: SupportChat
    implicitHeight: bubble.height
    implicitWidth: bubble.width + 50

    // Seconds since 2001-01-01, the phase every dot is measured from.
    property real phaseTime: Date.now() / 1000 - 978307200

    Timer {
        interval: 33
        repeat: true
        running: root.visible
        onTriggered: root.phaseTime = Date.now() / 1000 - 978307200
    }

    Rectangle {
        id: bubble
        width: row.width + 28
        height: row.height + 20
        radius: 20
        color: SupportPalette.supportBubble
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Поддержка печатает")

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Repeater {
                model: 3
                Rectangle {
                    required property int index
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.secondaryLabel
                    scale: root.chat.typingDotScale(index, root.phaseTime)
                }
            }
        }
    }
}
