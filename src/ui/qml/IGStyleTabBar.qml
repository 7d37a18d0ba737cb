pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// The floating tab bar: equal tabs (an icon over a caption) with a grey pill behind the selected
// one. The whole bar is one drag surface: a tap selects a tab, a drag slides the pill under the
// pointer and selects the tab under it on release, and a tap on the selected tab reports
// reselected(). Put it in an IGGlassCapsule.
//
// From the keyboard the bar is one stop of the Tab chain, the selected tab: Left and Right move
// to the tab beside it and select it, Space and Enter choose the focused tab.
Item {
    id: root
    // The tab values, left to right, and the selected one (written by the bar).
    property var values: []
    property var selection
    // value -> symbol name, value -> caption
    property var icon: function(value) { return "" }
    property var label: function(value) { return "" }
    signal interaction()
    signal reselected(var value)

    readonly property real tabWidth: values.length > 0 ? width / values.length : 0
    // While a drag is in progress: the pointer's x and the tab under it.
    property var dragPillCenterX: null
    property var hoverIndex: null
    readonly property bool isDragging: area.pressed

    implicitHeight: 62
    implicitWidth: 320
    height: 62
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Вкладки")

    // The two mappings, called through locals: the properties hold whatever function the owner set.
    function iconOf(value) {
        const map = icon
        return map(value)
    }
    function labelOf(value) {
        const map = label
        return map(value)
    }
    function indexAt(x) {
        if (tabWidth <= 0 || values.length === 0)
            return 0
        return Math.max(0, Math.min(values.length - 1, Math.trunc(x / tabWidth)))
    }
    function selectedIndex() {
        const i = values.indexOf(selection)
        return i < 0 ? 0 : i
    }
    function isHighlighted(index) {
        if (hoverIndex === null)
            return values[index] === selection
        return index === hoverIndex
    }

    Rectangle {
        id: pill
        objectName: "tabPill"
        visible: root.values.length > 0
        width: root.tabWidth
        height: 62
        radius: 31
        color: Theme.alpha(Theme.gray, 0.25)
        x: root.dragPillCenterX === null
           ? root.tabWidth * root.selectedIndex()
           : Math.min(Math.max(root.dragPillCenterX - root.tabWidth / 2, 0), root.width - root.tabWidth)
        scale: root.isDragging ? 1.1 : 1.0
        Behavior on x {
            enabled: !Theme.reduceMotion
            SpringAnimation { spring: root.dragPillCenterX === null ? 25 : 15.8; damping: root.dragPillCenterX === null ? 1 : 0.76; epsilon: 0.25 }
        }
        Behavior on scale { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }
    }

    // Selects the tab `step` places from `index` (wrapping) and gives it the keyboard focus.
    function stepFocus(index, step) {
        if (values.length === 0)
            return
        const next = (index + step + values.length) % values.length
        // The focus moves first: the tab that had it stays a Tab stop while it holds it.
        const button = buttons.itemAt(next)
        if (button)
            button.forceActiveFocus(Qt.TabFocusReason)
        choose(next, false)
    }

    Row {
        Repeater {
            id: buttons
            model: root.values
            delegate: TabItem {
                required property var modelData
                required property int index
                objectName: "tabButton" + index
                width: root.tabWidth
                highlighted: root.isHighlighted(index)
                selected: modelData === root.selection
                label: root.labelOf(modelData)
                icon: root.iconOf(modelData)
                onStepped: step => root.stepFocus(index, step)
                onChosen: root.choose(index, true)
            }
        }
    }

    // Selects the tab at `index`; a tap on the selected one reports a reselect instead.
    function choose(index, wasTap) {
        let changed = false
        if (tabWidth > 0 && values.length > 0) {
            const value = values[index]
            if (value !== selection) {
                selection = value
                changed = true
            }
        }
        if (wasTap && !changed)
            reselected(selection)
    }

    MouseArea {
        id: area
        objectName: "tabBarArea"
        anchors.fill: parent
        preventStealing: true
        property point pressPoint
        function track(mouse) {
            root.interaction()
            root.dragPillCenterX = mouse.x
            root.hoverIndex = root.values.length > 0 ? root.indexAt(mouse.x) : null
        }
        onPressed: mouse => {
            pressPoint = Qt.point(mouse.x, mouse.y)
            track(mouse)
        }
        onPositionChanged: mouse => track(mouse)
        onReleased: mouse => {
            // A tap: the release lies within 10 points of the press on both axes.
            const tap = Math.abs(mouse.x - pressPoint.x) <= 10
                        && Math.abs(mouse.y - pressPoint.y) <= 10
            root.dragPillCenterX = null
            root.hoverIndex = null
            root.choose(root.indexAt(mouse.x), tap)
        }
        onCanceled: {
            root.dragPillCenterX = null
            root.hoverIndex = null
        }
    }
}
