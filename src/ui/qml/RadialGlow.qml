import QtQuick

// A soft round glow: `color` in a radial gradient whose opacities (`opacities`, evenly spaced
// from `startRadius` to `endRadius`; inside `startRadius` the first) are blurred by `blur` points.
// The item is as large as the blurred glow, twice `endRadius + blur` across, and the glow fades
// to nothing inside it, so it shows no edge. Drawn with the 2D canvas: it needs no shader effect.
Canvas {
    id: root
    property color color: "white"
    property real startRadius: 50
    property real endRadius: 100
    property var opacities: [0.3, 0.1, 0]
    property real blur: 25

    readonly property real reach: endRadius + blur
    implicitWidth: 2 * reach
    implicitHeight: 2 * reach
    Accessible.ignored: true

    onColorChanged: requestPaint()
    onOpacitiesChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // The gradient's opacity at `r` points from the centre.
    function sharp(r) {
        const o = root.opacities
        if (o.length === 0)
            return 0
        if (r <= root.startRadius || o.length === 1)
            return r <= root.startRadius ? o[0] : 0
        if (r >= root.endRadius)
            return o[o.length - 1]
        const at = (r - root.startRadius) / (root.endRadius - root.startRadius) * (o.length - 1)
        const i = Math.floor(at)
        return o[i] + (o[i + 1] - o[i]) * (at - i)
    }
    // The same after a Gaussian blur across the radius (standard deviation half the blur).
    function blurred(r) {
        const sigma = Math.max(0.5, root.blur / 2)
        let sum = 0
        let weights = 0
        for (let k = -12; k <= 12; ++k) {
            const t = k / 12 * 3 * sigma
            const w = Math.exp(-t * t / (2 * sigma * sigma))
            sum += w * sharp(Math.abs(r + t))
            weights += w
        }
        return sum / weights
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const radius = Math.min(width, height) / 2
        if (radius <= 0)
            return
        const g = ctx.createRadialGradient(width / 2, height / 2, 0, width / 2, height / 2, radius)
        const steps = 24
        for (let i = 0; i <= steps; ++i) {
            const opacity = i === steps ? 0 : root.blurred(i / steps * root.reach)
            g.addColorStop(i / steps, Qt.rgba(root.color.r, root.color.g, root.color.b, root.color.a * opacity))
        }
        ctx.fillStyle = g
        ctx.fillRect(0, 0, width, height)
    }
}
