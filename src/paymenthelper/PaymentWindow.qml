import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The payment browser's window: the browser at the client's scale (its window shows a scaled
// canvas, and this window lies over a part of it), the notices the browser shows over it, and the
// keyboard kept inside, as in a sheet of the client.
Rectangle {
    id: root
    required property url url
    property real contentScale: 1
    signal completed()
    signal backAtRoot()
    signal escapePressed()

    color: Theme.background

    Item {
        id: canvas
        width: root.width / root.contentScale
        height: root.height / root.contentScale
        transform: Scale { xScale: root.contentScale; yScale: root.contentScale }

        DetailWebView {
            id: browser
            anchors.fill: parent
            url: root.url
            scaledSmoothly: root.contentScale !== 1
            onCompleted: root.completed()
            onBackAtRoot: root.backAtRoot()
        }
        OverlayHostView {
            backdropSource: browser
        }
    }

    Component.onCompleted: FocusNavigator.setModal(canvas, true)
    Component.onDestruction: FocusNavigator.setModal(canvas, false)
    Connections {
        target: FocusNavigator
        function onEscapePressed(layer) { if (layer === canvas) root.escapePressed() }
    }

    FocusRing {}
}
