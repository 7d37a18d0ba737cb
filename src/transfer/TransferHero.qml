pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// The top of the ID and code steps: the two-step indicator, the round logo with its transfer
// badge (when `illustrationSize` > 0), a title and a subtitle.
Column {
    id: root
    property int step: 1
    property string title
    property string subtitle
    property real illustrationSize: 0
    width: parent ? parent.width : 320
    spacing: 0

    Item { width: 1; height: 10 }
    Row {
        objectName: "stepBars"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        Repeater {
            model: 2
            Rectangle {
                required property int index
                width: 28
                height: 4
                radius: 2
                color: root.step >= index + 1 ? Theme.accent : Theme.alpha(Theme.secondaryLabel, 0.3)
                Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 300 } }
            }
        }
    }
    Item { width: 1; height: 10 }
    Text {
        objectName: "stepCaption"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Шаг %1 из 2").arg(root.step)
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Theme.secondaryLabel
        Accessible.name: text
    }
    Item { width: 1; height: 16 }
    Item {
        visible: root.illustrationSize > 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.illustrationSize
        height: root.illustrationSize + 14
        TransferIllustration { size: root.illustrationSize }
    }
    Text {
        objectName: "stepTitle"
        width: parent.width
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 24
        font.weight: Font.Bold
        color: Theme.label
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 8 }
    Text {
        x: 12
        width: parent.width - 24
        text: root.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 1.15
        font.pixelSize: 15
        color: Theme.secondaryLabel
        Accessible.name: text
    }
    Item { width: 1; height: 20 }
}
