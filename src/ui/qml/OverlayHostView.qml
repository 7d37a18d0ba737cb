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

    // The card and the toast are made the first time a dialog or a toast comes and kept from then
    // on; until then the layer holds only the dimming. Their loaders carry the fades, so the first
    // one fades in as every later one does.
    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones), so
    // the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    LazyLoader {
        id: cardLoader
        objectName: "overlayDialogLoader"
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        shown: root.model.hasDialog
        visible: root.model.hasDialog || opacity > 0
        opacity: root.model.hasDialog ? 1 : 0
        scale: root.model.hasDialog || Theme.reduceMotion ? 1 : 1.08
        Behavior on opacity { NumberAnimation { duration: root.fade } }
        Behavior on scale { NumberAnimation { duration: root.fade; easing.type: Easing.OutCubic } }
        sourceComponent: OverlayDialogCard {
            model: root.model
            backdropSource: root.backdropSource
        }
    }

    LazyLoader {
        id: toast
        objectName: "overlayToast"
        // A screen reader is told of it whatever layer is up (see AccessibleScope).
        readonly property bool overEveryLayer: true
        shown: root.model.hasToast
        x: (root.width - width) / 2
        // It drops in by a few points as it fades in, and back as it fades out, inside the window:
        // where frames come seldom (software rendering may draw one in several hundred
        // milliseconds, and a frame stays up that long), none shows it cut off at the top edge.
        y: root.model.hasToast || Theme.reduceMotion ? 8 : 0
        opacity: root.model.hasToast ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: root.fade; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: root.fade } }
        sourceComponent: OverlayToastView {
            model: root.model
            maximumWidth: root.width - 32
        }
    }
    // qmllint enable unqualified

    // While a dialog is up the keyboard stays in its card, and when the last dialog is gone the
    // focus goes back where it was. A screen reader follows the keyboard focus: the card opens on
    // its title (each dialog comes after the one before has gone, so each is a new layer).
    readonly property bool dialogUp: root.model.hasDialog
    readonly property OverlayDialogCard card: cardLoader.item as OverlayDialogCard
    onDialogUpChanged: {
        if (dialogUp)
            cardLoader.active = true
        FocusNavigator.setModal(root.card, dialogUp)
    }
    Component.onDestruction: if (root.card) FocusNavigator.setModal(root.card, false)
    // The model learns from this view's frames when a dialog first shows, and where the pointer moves.
    Component.onCompleted: root.model.setView(root)

    Shortcut {
        sequence: "Escape"
        enabled: root.model.hasDialog
        onActivated: root.model.escapeKey()
    }
    // Return presses the dialog's default only while the focus is on no button (on the title, where
    // it is put): a focused button takes Return and Space itself, before any shortcut.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.model.hasDialog
        onActivated: root.model.returnKey()
    }
}
