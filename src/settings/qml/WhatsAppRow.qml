import QtQuick
import QtQuick.Controls
import Velmora.Ui

// One row of the Settings lists: a leading symbol, the title, and one trailing accessory (a
// switch, a value or a chevron). A row that can do something highlights while pressed and then
// flips its switch or emits activated(); one that can do nothing is drawn flat.
ControlRow {
    id: row
    property string icon
    property real iconSize: 20
    property string title
    property string value
    property bool showChevron: false
    property bool hasToggle: false
    property bool checked: false
    property bool hasAction: false
    readonly property bool interactive: showChevron || hasToggle || hasAction
    // Lit while a press is under way and the pointer has not set off scrolling the list.
    property bool isPressed: false
    signal activated()
    signal toggled(bool on)

    // Taller when a long title beside a switch takes two lines.
    implicitHeight: Math.max(36, leading.implicitHeight + 8)
    height: implicitHeight
    // The row is the one control: it takes the keyboard focus, Space and Enter act on it, and a
    // screen reader sees it (not its switch) as the check box.
    activeFocusOnTab: interactive
    readonly property real focusRadius: 10
    Keys.onSpacePressed: row.tap()
    Keys.onReturnPressed: row.tap()
    Keys.onEnterPressed: row.tap()
    Accessible.role: hasToggle ? Accessible.CheckBox : interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: title
    Accessible.description: hasToggle ? "" : value
    Accessible.checkable: hasToggle
    Accessible.checked: hasToggle && checked
    Accessible.onPressAction: row.tap()
    Accessible.onToggleAction: row.tap()

    function tap() {
        if (!interactive)
            return
        if (hasToggle)
            toggled(!checked)
        else if (hasAction)
            activated()
    }

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: -8
        anchors.rightMargin: -8
        radius: 10
        color: row.interactive && row.isPressed ? Theme.gray5 : "transparent"
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }

    Row {
        id: leading
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14
        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            SymbolImage {
                anchors.centerIn: parent
                symbol: row.icon
                size: row.iconSize
                color: Theme.secondaryLabel
            }
        }
        Text {
            objectName: "rowTitle"
            anchors.verticalCenter: parent.verticalCenter
            // Beside a switch a long title goes on to a second line rather than under the switch.
            width: row.hasToggle ? Math.min(implicitWidth, row.width - 24 - leading.spacing - toggleSwitch.width - 12)
                                 : implicitWidth
            wrapMode: Text.Wrap
            text: row.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            color: Theme.label
        }
    }

    SettingsSwitch {
        id: toggleSwitch
        objectName: "rowSwitch"
        visible: row.hasToggle
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        scale: 0.95
        focusPolicy: Qt.NoFocus
        Accessible.ignored: true
        // It shows the row's state; the row's pointer area over it takes its clicks.
        checked: row.checked
    }
    Text {
        objectName: "rowValue"
        visible: !row.hasToggle && row.value.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        // At most a little over half the row, and never over the title: a longer value is cut in
        // the middle.
        width: Math.max(0, Math.min(implicitWidth, row.width * 0.55, row.width - leading.width - 12))
        elide: Text.ElideMiddle
        text: row.value
        textFormat: Text.PlainText
        font.pixelSize: 16
        color: Theme.secondaryLabel
    }
    SymbolImage {
        objectName: "rowChevron"
        visible: !row.hasToggle && row.value.length === 0 && row.showChevron
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        symbol: "chevron.right"
        size: 13
        color: Theme.tertiaryLabel
    }

    // A press lights the row; a mostly vertical move of more than 5 is the list scrolling, not a
    // press, and puts the light out (coming back within 5 lights it again). A release within 10
    // of the press point acts, if the row is still lit. It lies over the switch too: a click
    // anywhere on the row (its title, its switch) flips the switch once.
    MouseArea {
        id: tapArea
        anchors.fill: parent
        enabled: row.interactive
        property point from
        function travel(mouse) { return Qt.point(mouse.x - from.x, mouse.y - from.y) }
        onPressed: mouse => {
            from = Qt.point(mouse.x, mouse.y)
            row.isPressed = true
        }
        onPositionChanged: mouse => {
            const d = travel(mouse)
            row.isPressed = !(Math.abs(d.y) > Math.abs(d.x) && Math.abs(d.y) > 5)
        }
        onReleased: mouse => {
            const d = travel(mouse)
            const acts = Math.abs(d.x) < 10 && Math.abs(d.y) < 10 && row.isPressed
            row.isPressed = false
            if (acts)
                row.tap()
        }
        onCanceled: row.isPressed = false
    }
}
