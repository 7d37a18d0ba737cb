import QtQuick
import Velmora.Ui

// A soft shadow of `source`'s shape, drawn behind it. Place it as a sibling under the source.
//
// The blur is built the first time the shadow is visible and kept from then on: its passes and
// their textures cost memory and time, which cards that start hidden (and sheets that are never
// opened) should not pay at start. A shadow that is visible only for an instant (a binding
// settling while the screen is laid out) is not built.
Item {
    id: root
    property Item source: null
    property real radius: 0
    property real horizontalOffset: 0
    property real verticalOffset: 0
    property color color: "black"

    property bool _built: false
    // Looks again on the next turn of the event loop. A child timer rather than Qt.callLater: a
    // deferred call outlives a shadow destroyed meanwhile and then runs on a dead object.
    Timer {
        id: settle
        interval: 0
        onTriggered: if (root.visible) root._built = true
    }
    onVisibleChanged: if (visible && !_built) settle.restart()
    Component.onCompleted: if (visible) settle.restart()

    Loader {
        id: blur
        objectName: "kitShadowBlur"
        anchors.fill: parent
        active: root._built
        // By address, so that the blur's shader is loaded only when a shadow is first shown.
        source: "KitShadowBlur.qml"
    }
}
