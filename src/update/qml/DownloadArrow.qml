import QtQuick
import Velmora.Ui

// The download arrow: a stem with its head, and a rounded base bar under it, filled with a
// vertical gold gradient. Drawn in the item's own rectangle.
Canvas {
    id: arrow
    property color topColor: Theme.hex("FFE566")
    property color bottomColor: Theme.hex("FFD21E")

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const w = width, h = height, cx = w / 2
        ctx.reset()
        const fill = ctx.createLinearGradient(0, 0, 0, h)
        fill.addColorStop(0, topColor)
        fill.addColorStop(1, bottomColor)
        ctx.fillStyle = fill
        ctx.beginPath()
        ctx.moveTo(cx - 0.16 * w, 0)
        ctx.lineTo(cx + 0.16 * w, 0)
        ctx.lineTo(cx + 0.16 * w, 0.44 * h)
        ctx.lineTo(cx + 0.44 * w, 0.44 * h)
        ctx.lineTo(cx, 0.78 * h)
        ctx.lineTo(cx - 0.44 * w, 0.44 * h)
        ctx.lineTo(cx - 0.16 * w, 0.44 * h)
        ctx.closePath()
        ctx.fill()
        // The base bar, as wide as the head, in the bottom 13 % of the height.
        const barH = 0.13 * h, r = 0.45 * barH
        const x = cx - 0.44 * w, y = h - barH, bw = 0.88 * w
        ctx.beginPath()
        ctx.moveTo(x + r, y)
        ctx.lineTo(x + bw - r, y)
        ctx.arcTo(x + bw, y, x + bw, y + r, r)
        ctx.lineTo(x + bw, y + barH - r)
        ctx.arcTo(x + bw, y + barH, x + bw - r, y + barH, r)
        ctx.lineTo(x + r, y + barH)
        ctx.arcTo(x, y + barH, x, y + barH - r, r)
        ctx.lineTo(x, y + r)
        ctx.arcTo(x, y, x + r, y, r)
        ctx.closePath()
        ctx.fill()
    }
}
