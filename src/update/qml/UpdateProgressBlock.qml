import QtQuick
import Velmora.Ui
import Velmora.Updates

// The progress bar with its one-line status that replaces the update screen's buttons while an
// update runs. A state without measurable progress shows a short fixed stub.
Column {
    id: block
    objectName: "updateProgressBlock"
    property real fraction: UpdateStatus.fraction
    property string statusText: UpdateStatus.statusText

    spacing: 10
    height: 54
    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Ход обновления: ") + statusText

    Item {
        id: bar
        width: block.width
        height: 8
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.alpha(Theme.label, 0.12)
        }
        Rectangle {
            objectName: "updateProgressFill"
            height: parent.height
            radius: height / 2
            width: Math.max(bar.width * (block.fraction < 0 ? 0.12 : block.fraction), 6)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.hex("FFDD2D") }
                GradientStop { position: 1; color: Theme.hex("FFD600") }
            }
            Behavior on width {
                enabled: !Theme.reduceMotion
                NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
            }
        }
    }
    Text {
        objectName: "updateProgressText"
        width: block.width
        text: block.statusText
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.secondaryLabel
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
