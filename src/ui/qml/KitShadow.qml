import QtQuick
import Velmora.Ui

// A soft shadow of `source`'s shape, drawn behind it. Place it as a sibling under the source.
//
// A plain Rectangle's shadow (the cards', buttons' and capsules') is computed as it is drawn
// (KitShadowRect): it holds no texture. Any other source is rendered offscreen and blurred
// (KitShadowBlur), which keeps three textures of the shadow's size and adds the render passes'
// pipelines.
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

    // Whether the shadow is computed from the source's shape: a Rectangle drawn in one colour (no
    // gradient), with nothing inside, or with its content within an opaque fill (where it adds
    // nothing to the shape). Decided when the shadow is built.
    property bool _computed: false
    function plainRectangle(): bool {
        const rect = root.source as Rectangle
        if (rect === null || rect.gradient)
            return false
        if (rect.children.length === 0)
            return true
        const content = rect.childrenRect
        return rect.color.a === 1 && content.x >= 0 && content.y >= 0 && content.x + content.width <= rect.width
                && content.y + content.height <= rect.height
    }

    property bool _built: false
    // Looks again on the next turn of the event loop. A child timer rather than Qt.callLater: a
    // deferred call outlives a shadow destroyed meanwhile and then runs on a dead object.
    Timer {
        id: settle
        interval: 0
        onTriggered: {
            if (!root.visible)
                return
            root._computed = root.plainRectangle()
            root._built = true
        }
    }
    onVisibleChanged: if (visible && !_built) settle.restart()
    Component.onCompleted: if (visible) settle.restart()

    Loader {
        id: blur
        objectName: "kitShadowBlur"
        anchors.fill: parent
        active: root._built
        // By address, so that the shaders are loaded only when a shadow is first shown.
        source: root._computed ? "KitShadowRect.qml" : "KitShadowBlur.qml"
    }
}
