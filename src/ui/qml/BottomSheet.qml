import QtQuick
import Velmora.Ui

// The sheet in which secondary screens are shown: a panel that slides up from the bottom of the
// item it is placed in (fill that item with it), over a dimmed backdrop, with an optional grab
// handle and three heights. A tap on the backdrop, a downward fling or the content's
// BottomSheetEnvironment.dismiss() closes it.
//
// It is up while `item` holds a value (the value is handed to the content as `sheetItem`) or
// `isPresented` is true; closing writes null and false back and emits dismissed(). While up, it
// is entered in SheetPresence so that the tab bar hides.
Item {
    id: root
    property var item: null
    property bool isPresented: false
    property bool isFullHeight: false
    // A sheet as tall as its content (its implicit height), up to the large height, instead of
    // the medium and large heights.
    property bool fitsContent: false
    property Component content
    // What Escape does while the sheet is on top, when its content has a way back of its own (one
    // that closes the sheet and leaves the screen under it as it was); else Escape closes the sheet.
    property var escapeAction: null
    signal dismissed()

    readonly property bool presented: isPresented || (item !== null && item !== undefined)
    // "medium" (0.62 of the height), "large" (0.92) or "full".
    property string detent: "medium"
    // The vertical travel of the drag in progress, downwards positive.
    property real dragOffset: 0
    readonly property string presenceID: SheetPresence.newID()
    readonly property real handleHeight: isFullHeight ? 0 : 19
    readonly property real springDuration: Theme.reduceMotion ? 0 : 350

    function dismiss() {
        root.item = null
        root.isPresented = false
    }

    // The end of a drag whose predicted vertical travel is `predicted` (downwards positive).
    function settle(predicted) {
        if (predicted > 120) {
            if (detent === "large")
                detent = "medium"
            else
                dismiss()
        } else if (predicted < -80) {
            if (!isFullHeight && !fitsContent)
                detent = "large"
        }
        dragOffset = 0
    }

    function panelHeight() {
        if (detent === "full") return height
        if (fitsContent && loader.item)
            return Math.min(height * 0.92, handleHeight + loader.item.implicitHeight)
        if (detent === "large") return height * 0.92
        return height * 0.62
    }

    property bool _wasPresented: false
    property bool _ready: false
    property bool _sized: false
    onHeightChanged: if (height > 0 && !_sized) Qt.callLater(() => root._sized = true) // qmllint disable type
    onPresentedChanged: {
        if (!_ready || presented === _wasPresented)
            return
        _wasPresented = presented
        SheetPresence.set(presenceID, presented)
        FocusNavigator.setModal(panel, presented)
        if (presented) {
            detent = isFullHeight ? "full" : "medium"
            dragOffset = 0
        } else {
            root.dismissed()
        }
    }
    Component.onCompleted: {
        _wasPresented = presented
        _ready = true
        if (height > 0)
            Qt.callLater(() => root._sized = true) // qmllint disable type
        // A sheet that is already up when it first appears counts as present, so that a tab bar
        // shown at the same time hides under it.
        if (presented) {
            SheetPresence.set(presenceID, true)
            FocusNavigator.setModal(panel, true)
        }
    }
    Component.onDestruction: {
        if (_wasPresented) SheetPresence.set(presenceID, false)
        FocusNavigator.setModal(panel, false)
    }
    // While up, the keyboard stays in the sheet and Escape closes it.
    Connections {
        target: FocusNavigator
        function onEscapePressed(layer) {
            if (layer !== panel)
                return
            const action = root.escapeAction
            if (typeof action === "function")
                action()
            else
                root.dismiss()
        }
    }

    clip: true
    // Lets input through while nothing is up.
    visible: presented || panel.y < height

    Rectangle {
        id: backdrop
        objectName: "sheetBackdrop"
        anchors.fill: parent
        color: Theme.dim
        opacity: root.presented ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }
        // It lies under the panel too: a wheel that nothing in the sheet takes stops here
        // instead of scrolling the screen behind.
        MouseArea {
            anchors.fill: parent
            enabled: root.presented
            onClicked: root.dismiss()
            onWheel: wheel => wheel.accepted = true
        }
    }

    Item {
        id: panel
        objectName: "sheetPanel"
        // What the content reads through BottomSheetEnvironment.
        readonly property bool isBottomSheetPanel: true
        readonly property var bottomSheetDismiss: root.dismiss
        readonly property real sheetHandleHeight: root.handleHeight

        width: root.width
        height: root.panelHeight()
        readonly property real restingY: root.height - height
        y: (root.presented ? restingY : root.height)
           + (root.dragOffset > 0 ? root.dragOffset : root.dragOffset / 6)
        Behavior on y {
            // A sheet that gets its size after it was made jumps to its place instead of
            // sliding across the screen.
            enabled: !dragHandler.active && root._sized
            NumberAnimation { duration: root.springDuration; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
        Behavior on height {
            NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic }
        }
        visible: y < root.height

        // The surface with its shadow; its top corners are rounded.
        Rectangle {
            id: surface
            anchors.fill: parent
            anchors.bottomMargin: -Theme.radiusSheet
            radius: Theme.radiusSheet
            color: Theme.sheetSurface
        }
        KitShadow {
            source: surface
            anchors.fill: surface
            verticalOffset: -4
            radius: 20
            color: Theme.alpha("black", 0.35)
            z: -1
        }

        Rectangle {
            id: handle
            objectName: "sheetHandle"
            visible: !root.isFullHeight
            width: 36
            height: 5
            radius: 2.5
            x: (parent.width - width) / 2
            y: 8
            color: Theme.alpha(Theme.secondaryLabel, 0.5)
        }

        // What the content draws is cut at the panel's edges. The content itself starts under
        // the handle; a piece of it may reach up beside the handle (the lone close button does).
        Item {
            id: contentArea
            anchors.fill: parent
            clip: true
            Loader {
                id: loader
                objectName: "sheetContent"
                anchors.fill: parent
                anchors.topMargin: root.handleHeight
                // Made when the sheet comes up and kept while it slides away. Not on the panel's
                // visibility alone: that reads true for an instant while the sheet is first sized,
                // which would build (and drop) every closed sheet's content at start.
                active: root.presented || (panel.visible && loader.item !== null)
                sourceComponent: root.content
                property var sheetItem: root.item
            }
        }

        DragHandler {
            id: dragHandler
            target: null
            xAxis.enabled: false
            dragThreshold: 10
            onTranslationChanged: if (active) root.dragOffset = translation.y
            onActiveChanged: {
                if (!active) {
                    // Where the drag would come to rest: its travel plus a short run at its
                    // release speed.
                    root.settle(root.dragOffset + centroid.velocity.y * 0.2)
                }
            }
        }
    }
}
