import QtQuick
import Velmora.Ui
import Velmora.Subscription
import Velmora.PaymentHelper

// The payment browser's window: the browser at the client's scale (its window shows a scaled
// canvas, and this window lies over a part of it), the notices the browser shows over it, and the
// keyboard kept inside, as in a sheet of the client. The page itself is drawn in a window of its
// own over its place (see pageslot.h), zoomed to the client's scale.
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
            pageHost: page.pageHost
            pageZoom: root.contentScale
            onCompleted: root.completed()
            onBackAtRoot: root.backAtRoot()
        }
        PageSlot {
            id: page
            objectName: "paymentPageSlot"
            readonly property int drawnTop: Math.round(browser.pageTop * root.contentScale)
            y: browser.pageTop
            width: canvas.width
            height: canvas.height - browser.pageTop
            visible: browser.pageShown
            // A dialog of the browser's is drawn in this window: the page makes way for it, as the
            // client's dialogs have this window make way.
            pageShown: !overlays.model.hasDialog
            drawnRect: Qt.rect(0, drawnTop, root.width, root.height - drawnTop)
            color: Theme.background
            Accessible.role: Accessible.Pane
            onEscapePressed: root.escapePressed()
        }
        // The program's dialogs over the page, under the header: "Назад" and "Готово" stay within
        // reach while a question about the page's link is up. Their card is opaque: the page, in a
        // window of its own, makes way while a dialog is up and leaves only the plain place under
        // the card, and a frosted card's blur (shaders compiled as it first shows, which the
        // software renderer takes seconds over on a busy machine) held the window's thread as the
        // first notice came, with no answer for a screen reader meanwhile.
        Item {
            y: browser.pageTop
            width: canvas.width
            height: canvas.height - browser.pageTop
            OverlayHostView {
                id: overlays
            }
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
