import QtQuick
import QtQuick.Window
import Velmora.Shell
import Velmora.Ui

// The main window: the 393 x 700 canvas scaled to the window, which keeps that ratio.
Window {
    id: window
    required property TabRouter router
    // The update prompts' layer, from the updates module; none in pictures and tests of the shell.
    property url updateGate

    objectName: "mainWindow"
    title: "Velmora"
    width: 352
    height: 627
    // A screen may ask for its own backdrop (the support chat does); otherwise the theme's.
    color: router.hasCanvasColor ? router.canvasColor : Theme.groupedBackground

    Item {
        id: canvas
        objectName: "canvas"
        width: 393
        height: 700
        anchors.centerIn: parent
        scale: Math.min(window.width / width, window.height / height)

        MainTabView {
            anchors.fill: parent
            router: window.router
        }

        // The store cover, over every tab.
        Loader {
            objectName: "storeCoverLoader"
            anchors.fill: parent
            source: "qrc:/qt/qml/Velmora/Subscription/StoreCover.qml"
        }

        // The update prompts, above everything else of the window's content.
        Loader {
            objectName: "updateGateLoader"
            anchors.fill: parent
            active: window.updateGate.toString() !== ""
            source: window.updateGate
        }
    }

    Binding {
        target: window.router
        property: "effectiveDark"
        value: Theme.isDark
    }

    OverlayHostView {
        backdropSource: canvas
    }
}
