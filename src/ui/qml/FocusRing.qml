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
    // Where the ring goes, outside the frame: the gap on each side, less where the window's edge
    // or the edge of an item around the frame that clips (a card, a scrolling view) comes
    // nearer, so that the ring is drawn whole; a frame that reaches such an edge has the ring on
    // its own edge there. Looked at again as the frame moves, resizes or is revealed.
    property int revealed: 0
    readonly property var room: {
        const f = root.frame
        const r = { left: root.gap, top: root.gap, right: root.gap, bottom: root.gap }
        if (!f)
            return r
        // Read so that the binding follows the frame as it moves and as it is revealed.
        if ([f.x, f.y, root.revealed].some(v => v === undefined))
            return r
        const fit = (box, width, height) => {
            r.left = Math.max(0, Math.min(r.left, box.x))
            r.top = Math.max(0, Math.min(r.top, box.y))
            r.right = Math.max(0, Math.min(r.right, width - box.x - box.width))
            r.bottom = Math.max(0, Math.min(r.bottom, height - box.y - box.height))
        }
        fit(f.mapToItem(null, 0, 0, f.width, f.height), root.Window.width, root.Window.height)
        for (let view = f.parent; view; view = view.parent) {
            if (view.clip)
                fit(f.mapToItem(view, 0, 0, f.width, f.height), view.width, view.height)
        }
        return r
    }

    onFrameChanged: if (frame) Qt.callLater(reveal, frame) // qmllint disable type
    function reveal(item) {
        scrollTo(item)
        root.revealed++
    }
    function scrollTo(item) {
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
        anchors.leftMargin: -root.room.left
        anchors.topMargin: -root.room.top
        anchors.rightMargin: -root.room.right
        anchors.bottomMargin: -root.room.bottom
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
