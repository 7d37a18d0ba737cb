import QtQuick
import Velmora.Ui

// The layer over the whole window where the application's dialogs and toasts appear. It shows
// what the overlay presenter holds (through `model`) and hands the user's reactions back. While
// no dialog is up it lets every click through to the content beneath, except on a toast's
// action button.
Item {
    id: root
    property OverlayHostModel model: OverlayHostModel {}
    // The content under the layer, frosted behind the dialog card.
    property Item backdropSource
    readonly property int fade: Theme.reduceMotion ? 150 : 250

    anchors.fill: parent

    Rectangle {
        id: dimming
        objectName: "overlayDimming"
        anchors.fill: parent
        color: Theme.dim
        opacity: root.model.hasDialog ? 1 : 0
        // Up at once with the dialog, so that no click slips through to the content while it fades in.
        visible: root.model.hasDialog || opacity > 0
        Accessible.ignored: true
        Behavior on opacity { NumberAnimation { duration: root.fade } }
        MouseArea {
            anchors.fill: parent
            enabled: root.model.hasDialog
            onClicked: root.model.tapOutside()
        }
    }

    OverlayDialogCard {
        id: card
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        model: root.model
        backdropSource: root.backdropSource
        visible: root.model.hasDialog || opacity > 0
        opacity: root.model.hasDialog ? 1 : 0
        scale: root.model.hasDialog || Theme.reduceMotion ? 1 : 1.08
        Behavior on opacity { NumberAnimation { duration: root.fade } }
        Behavior on scale { NumberAnimation { duration: root.fade; easing.type: Easing.OutCubic } }
    }

    OverlayToastView {
        id: toast
        objectName: "overlayToast"
        model: root.model
        maximumWidth: root.width - 32
        x: (root.width - width) / 2
        // It drops in by a few points as it fades in, and back as it fades out, inside the window:
        // where frames come seldom (software rendering may draw one in several hundred
        // milliseconds, and a frame stays up that long), none shows it cut off at the top edge.
        y: root.model.hasToast || Theme.reduceMotion ? 8 : 0
        opacity: root.model.hasToast ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: root.fade; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: root.fade } }
    }

    // While a dialog is up the keyboard stays in its card, and when the last dialog is gone the
    // focus goes back where it was. A screen reader follows the keyboard focus: shortly after a
    // dialog appears its title takes it.
    readonly property bool dialogUp: root.model.hasDialog
    onDialogUpChanged: FocusNavigator.setModal(card, dialogUp)
    Component.onDestruction: FocusNavigator.setModal(card, false)
    Connections {
        target: root.model
        function onTitleFocusRequested() { card.focusTitle() }
    }

    Shortcut {
        sequence: "Escape"
        enabled: root.model.hasDialog
        onActivated: root.model.escapeKey()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.model.hasDialog
        onActivated: root.model.returnKey()
    }
}
