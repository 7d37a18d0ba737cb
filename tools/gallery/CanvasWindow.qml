import QtQuick
import Velmora.Ui

// A gallery window laid out as the client's main window is: of its default size, with the
// screens on the client's canvas, scaled with the window, and the dialogs and toasts over the
// whole window. What a gallery window declares goes onto the canvas.
Window {
    id: window
    width: 352
    height: 627
    visible: true
    color: Theme.groupedBackground
    default property alias content: canvas.data
    readonly property alias canvas: canvas

    WindowCanvas {
        id: canvas
        objectName: "galleryCanvas"
    }
    OverlayHostView {
        backdropSource: canvas
    }
}
