import QtQuick

// The blur behind a KitShadow, made by the Loader inside it:
// the source's shape blurred with a Gaussian of `radius` pixels each side (at most 20), drawn in
// the shadow's colour and moved by its offsets. Two passes of one shader compiled with the client,
// the first across, the second down; the result is kept as a texture until the source changes.
Item {
    id: root
    readonly property KitShadow shadow: parent ? parent.parent as KitShadow : null
    readonly property real blurRadius: shadow ? Math.max(0, shadow.radius) : 0
    // Room around the source for the blur to spread into.
    readonly property int pad: Math.ceil(Math.min(blurRadius, 20))
    readonly property real deviation: (blurRadius + 1) / 3.3333

    ShaderEffectSource {
        id: shape
        width: root.width + 2 * root.pad
        height: root.height + 2 * root.pad
        sourceItem: root.shadow ? root.shadow.source : null
        sourceRect: Qt.rect(-root.pad, -root.pad, width, height)
        visible: false
        smooth: true
    }
    ShaderEffect {
        id: across
        width: shape.width
        height: shape.height
        visible: false
        property var source: shape
        property vector2d delta: Qt.vector2d(1 / Math.max(1, width), 0)
        property real radius: root.blurRadius
        property real deviation: root.deviation
        property color color: "white"
        fragmentShader: "qrc:/qt/qml/Velmora/Ui/shaders/shadowblur.frag.qsb"
    }
    ShaderEffectSource {
        id: acrossTexture
        width: across.width
        height: across.height
        sourceItem: across
        visible: false
        smooth: true
    }
    ShaderEffect {
        x: -root.pad + (root.shadow ? root.shadow.horizontalOffset : 0)
        y: -root.pad + (root.shadow ? root.shadow.verticalOffset : 0)
        width: shape.width
        height: shape.height
        property var source: acrossTexture
        property vector2d delta: Qt.vector2d(0, 1 / Math.max(1, height))
        property real radius: root.blurRadius
        property real deviation: root.deviation
        property color color: root.shadow ? root.shadow.color : "black"
        fragmentShader: "qrc:/qt/qml/Velmora/Ui/shaders/shadowblur.frag.qsb"
        layer.enabled: true
    }
}
