import QtQuick
import Velmora.Subscription

// The payment browser, made only when a page is shown: the web engine's module is loaded and the
// engine started with the first payment page, not with the window. The first address it gets is
// the page it shows.
Loader {
    id: root
    property url url
    signal completed()
    signal backAtRoot()
    signal shown()

    function load() {
        if (root.item || String(root.url).length === 0)
            return
        PaymentBrowserStart.prepare()
        setSource(Qt.resolvedUrl("DetailWebView.qml"), {url: root.url})
    }
    onUrlChanged: load()
    Component.onCompleted: load()
    onLoaded: root.shown()
    Connections {
        target: root.item
        ignoreUnknownSignals: true
        function onCompleted() { root.completed() }
        function onBackAtRoot() { root.backAtRoot() }
    }
}
