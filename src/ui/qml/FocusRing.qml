import QtQuick
import Velmora.Ui

// The ring around the item that has the keyboard focus, while the user moves with the keyboard.
// Put one in a window, above its content: the ring lays itself over the focused item (which may
// give its corner radius as `focusRadius`, or another item to go round as `focusFrame`), and so
// follows it as it moves or scrolls. A focused item out of its scrolling view is scrolled into it.
Item {
    id: root
    readonly property Item target: {
        const item = root.Window.activeFocusItem
        return item && item.activeFocusOnTab && FocusNavigator.keyboardActive ? item : null
    }
    // Where the ring is drawn: round the focused item, or round the item it names as its
    // `focusFrame` (a long text in a scrolling view names the view's visible frame).
    // qmllint disable type
    readonly property Item frame: target && target.focusFrame ? target.focusFrame : target
    // qmllint enable type
    readonly property real gap: 3
    // Room kept under a revealed item: the floating tab bar lies over the bottom of the screens.
    property real bottomRoom: 110

    onFrameChanged: if (frame) Qt.callLater(reveal, frame) // qmllint disable type
    function reveal(item) {
        for (let view = item.parent; view; view = view.parent) {
            if (!(view instanceof Flickable) || view.contentHeight <= view.height)
                continue
            const box = item.mapToItem(view.contentItem, 0, 0, item.width, item.height)
            const top = view.contentY + 16
            const bottom = view.contentY + view.height - Math.min(root.bottomRoom, view.height / 4)
            const last = view.originY + view.contentHeight - view.height
            if (box.y < top)
                view.contentY = Math.max(view.originY, box.y - 16)
            else if (box.y + box.height > bottom)
                view.contentY = Math.min(last, view.contentY + box.y + box.height - bottom)
            return
        }
    }

    Rectangle {
        objectName: "focusRing"
        parent: root.frame ? root.frame : root
        visible: root.frame !== null
        anchors.fill: parent
        anchors.margins: -root.gap
        z: 10000
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
        // Any item may give its radius; the focused item's type is not known here.
        // qmllint disable type
        radius: root.target && root.target.focusRadius !== undefined ? root.target.focusRadius + root.gap
                : Math.min(height / 2, 12)
        // qmllint enable type
        Accessible.ignored: true
    }
}
