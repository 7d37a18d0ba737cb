import QtQuick
import Velmora.Ui

// A main action of a screen: its label on a filled rounded rectangle that shrinks a little while
// pressed and dims when disabled.
KitButton {
    id: control
    property color fill: Theme.accent
    property color textColor: Theme.onAccent
    property real cornerRadius: 14

    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    opacity: (enabled ? 1 : 0.6) * (down ? 0.85 : 1)
    scale: down ? 0.96 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    background: Rectangle {
        radius: control.cornerRadius
        color: control.fill
    }
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: control.textColor
    }
}
