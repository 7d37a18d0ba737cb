import QtQuick
import Velmora.Routing

// A compact switch without a label: shows `isOn`, reports a flip through `toggled(newValue)` and
// keeps no state of its own.
Item {
    id: root
    required property ModePalette theme
    property bool isOn
    property string accessibleName
    // What the row says under its name (a service's subtitle).
    property string accessibleDescription
    signal toggled(bool newValue)

    implicitWidth: 51 * 0.85
    implicitHeight: 31 * 0.85
    activeFocusOnTab: true

    function flip() {
        root.toggled(!root.isOn)
    }

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: root.isOn ? root.theme.accentGreen : root.theme.divider
        border.width: root.activeFocus ? 2 : 0
        border.color: root.theme.accent
        Behavior on color { ColorAnimation { duration: 150 } }

        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: root.isOn ? parent.width - width - 2 : 2
            color: root.theme.faviconPlate
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.flip()
    }
    Keys.onSpacePressed: root.flip()
    Keys.onReturnPressed: root.flip()
    Keys.onEnterPressed: root.flip()

    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
    Accessible.description: accessibleDescription
    Accessible.checkable: true
    Accessible.checked: isOn
    Accessible.onToggleAction: root.flip()
    Accessible.onPressAction: root.flip()
}
