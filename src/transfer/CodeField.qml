pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Transfer

// Five boxes drawn from the typed code over a nearly invisible text field that takes the keys.
// A wrong code flashes the boxes red and shakes them.
Item {
    id: root
    required property TransferController c
    readonly property real boxWidth: Math.min(Math.floor((width - 40) / 5), 52)
    readonly property real boxHeight: Math.round(boxWidth * 64 / 52)
    property real shakeProgress: c.shakeTrigger
    Behavior on shakeProgress { NumberAnimation { duration: Theme.reduceMotion ? 0 : 420 } }
    readonly property real shakeOffset: {
        const f = shakeProgress - Math.floor(shakeProgress)
        return 14 * (1 - f) * Math.sin(6 * Math.PI * f)
    }
    width: parent ? parent.width : 320
    height: 64

    function focusField() { input.forceActiveFocus() }

    Row {
        id: boxes
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: root.shakeOffset
        spacing: 10
        Repeater {
            model: 5
            Item {
                required property int index
                readonly property string digit: index < root.c.codeInput.length ? root.c.codeInput.charAt(index) : ""
                readonly property bool isCurrent: root.c.codeFieldFocused && index === Math.min(root.c.codeInput.length, 4)
                width: root.boxWidth
                height: root.boxHeight
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: Theme.isDark ? Theme.hex("3A3A3C") : Theme.hex("F2F2F7")
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: root.c.showErrorFlash ? Theme.alpha(Theme.red, 0.12)
                           : parent.isCurrent ? Theme.alpha(Theme.yellow, Theme.isDark ? 0.10 : 0.14) : "transparent"
                    border.width: root.c.showErrorFlash ? 2.5 : 2
                    border.color: root.c.showErrorFlash ? Theme.red : parent.isCurrent ? Theme.yellow
                                  : parent.digit.length > 0 ? Theme.alpha(Theme.label, 0.35) : "transparent"
                    Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 160 } }
                }
                Text {
                    anchors.centerIn: parent
                    text: parent.digit
                    font.family: "monospace"
                    font.bold: true
                    font.pixelSize: root.boxWidth < 46 ? 24 : 28
                    color: Theme.label
                    scale: text.length > 0 ? 1 : 0.6
                    opacity: text.length > 0 ? 1 : 0
                    Behavior on scale { NumberAnimation { duration: Theme.reduceMotion ? 0 : 140; easing.type: Easing.OutQuad } }
                    Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 140 } }
                }
            }
        }
    }
    TextInput {
        id: input
        objectName: "transferCodeField"
        anchors.centerIn: parent
        width: 5 * root.boxWidth + 40
        height: root.boxHeight
        opacity: 0.02
        color: "transparent"
        selectionColor: "transparent"
        cursorVisible: false
        inputMethodHints: Qt.ImhDigitsOnly
        // A Tab stop, to come back to after leaving it; the ring goes round the boxes.
        activeFocusOnTab: true
        readonly property Item focusFrame: boxes
        text: root.c.codeInput
        Accessible.role: Accessible.EditableText
        Accessible.name: qsTr("Код переноса")
        onTextEdited: root.c.userEditedCode(text)
        onActiveFocusChanged: root.c.codeFieldFocused = activeFocus
        Connections {
            target: root.c
            function onChanged() {
                if (input.text !== root.c.codeInput) input.text = root.c.codeInput
                if (root.c.codeFieldFocused && !input.activeFocus) input.forceActiveFocus()
                else if (!root.c.codeFieldFocused && input.activeFocus) input.focus = false
            }
        }
    }
}
