import QtQuick
import QtQuick.Controls
import Velmora.Ui

// The switch of the Settings lists: a capsule track in the tint while on, a white knob.
Switch {
    id: control
    property color tint: Theme.hex("25D366")
    implicitWidth: 51
    implicitHeight: 31
    padding: 0
    spacing: 0
    indicator: Rectangle {
        width: 51
        height: 31
        radius: height / 2
        opacity: control.enabled ? 1 : 0.5
        color: control.checked ? control.tint : Theme.switchOffTrack
        border.width: control.checked ? 0 : 1.5
        border.color: Theme.switchOffOutline
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            width: 27
            height: 27
            radius: height / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Theme.white
            border.width: control.checked ? 0 : 1
            border.color: Theme.switchOffOutline
            Behavior on x { enabled: !Theme.reduceMotion; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        }
    }
    contentItem: Item {}
    // Space flips it (the control's own key); Return and Enter do too, as they press every button.
    Keys.onReturnPressed: control.flip()
    Keys.onEnterPressed: control.flip()
    function flip() {
        control.toggle()
        control.toggled()
    }
}
