import QtQuick
import Velmora.Ui

// The wide filled button of the transfer screens: a centred title with a small spinner while
// busy; grey and dimmed while it may not be pressed.
ProminentFillButton {
    id: control
    property bool loading: false
    width: parent ? parent.width : 320
    cornerRadius: 16
    fill: enabled ? Theme.chatAccent : Theme.gray
    opacity: (enabled ? 1 : 0.6) * (down ? 0.85 : 1)
    // The label's own 13 above and below; the fill adds none of its own.
    topPadding: 13
    bottomPadding: 13
    contentItem: Item {
        implicitHeight: label.implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 8
            MaterialSpinner {
                visible: control.loading
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.onAccent
            }
            Text {
                id: label
                text: control.text
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: Theme.onAccent
            }
        }
    }
}
