import QtQuick

// The shadow behind a KitShadow whose source is a plain Rectangle, made by the Loader inside it:
// the rectangle's shape with its rounded corners, blurred with the same Gaussian as the
// KitShadowBlur (`radius` pixels each side, at most 20), computed in one shader pass as it is
// drawn. It holds no texture and renders nothing offscreen.
Item {
    id: root
    readonly property KitShadow shadow: parent ? parent.parent as KitShadow : null
    readonly property Rectangle rect: shadow ? shadow.source as Rectangle : null
    readonly property real blurRadius: shadow ? Math.max(0, shadow.radius) : 0
    // Room around the source for the blur to spread into.
    readonly property int pad: Math.ceil(Math.min(blurRadius, 20))

    ShaderEffect {
        x: -root.pad + (root.shadow ? root.shadow.horizontalOffset : 0)
        y: -root.pad + (root.shadow ? root.shadow.verticalOffset : 0)
        width: root.width + 2 * root.pad
        height: root.height + 2 * root.pad

        // Every value the shader reads is a real: it takes an int's bits as a float's.
        property vector2d area: Qt.vector2d(width, height)
        property vector2d box: Qt.vector2d(root.width, root.height)
        property real pad: root.pad
        property real corner: root.rect ? root.rect.radius : 0
        property real deviation: (root.blurRadius + 1) / 3.3333
        // A border as opaque as the fill is part of the one shape.
        readonly property bool ring: !!root.rect && root.rect.border.width > 0
                                     && root.rect.border.color.a !== root.rect.color.a
        property real inset: ring ? root.rect.border.width : 0
        property real fillAlpha: root.rect ? root.rect.color.a : 0
        property real borderAlpha: ring ? root.rect.border.color.a : fillAlpha
        property color color: root.shadow ? root.shadow.color : "black"
        fragmentShader: "qrc:/qt/qml/Velmora/Ui/shaders/shadowrect.frag.qsb"
    }
}
