import QtQuick
import Velmora.Ui

// The picture of the auto-renewal consent: a calendar with one highlighted day and a check mark,
// around which a renewing curve is drawn again and again (once, still, with Reduce Motion).
// Decoration only.
Item {
    id: root
    property color todayColor: Theme.yellow
    // The drawn fraction of the curve, 0…1.
    property real progress: Theme.reduceMotion ? 1 : Math.min(1, (1 - Math.pow(1 - phase, 2)) / 0.6)
    property real phase

    implicitWidth: 80
    implicitHeight: 72
    Accessible.ignored: true

    readonly property bool dark: Theme.isDark
    readonly property color body: Theme.calendarBody
    readonly property color band: Theme.calendarBand
    readonly property color outline: Theme.calendarOutline
    readonly property color rings: Theme.calendarRings
    readonly property color tab: Theme.calendarTab
    readonly property color ink: Theme.calendarInk

    NumberAnimation on phase {
        running: !Theme.reduceMotion && root.visible
        from: 0
        to: 1
        duration: 2400
        loops: Animation.Infinite
    }

    onDarkChanged: { calendar.requestPaint(); curve.requestPaint() }
    onTodayColorChanged: calendar.requestPaint()
    onProgressChanged: curve.requestPaint()

    function roundRect(ctx, x, y, w, h, r) {
        ctx.beginPath()
        ctx.roundedRect(x, y, w, h, r, r)
    }

    Canvas {
        id: calendar
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const sx = width / 80, sy = height / 72
            ctx.scale(sx, sy)
            root.roundRect(ctx, 4, 14, 54, 48, 7)
            ctx.fillStyle = root.body
            ctx.fill()
            ctx.save()
            root.roundRect(ctx, 4, 14, 54, 48, 7)
            ctx.clip()
            ctx.fillStyle = root.band
            ctx.fillRect(4, 14, 54, 18)
            ctx.restore()
            root.roundRect(ctx, 4, 14, 54, 48, 7)
            ctx.lineWidth = 1.5
            ctx.strokeStyle = root.outline
            ctx.stroke()
            ctx.fillStyle = root.rings
            root.roundRect(ctx, 18, 9, 4, 12, 2); ctx.fill()
            root.roundRect(ctx, 40, 9, 4, 12, 2); ctx.fill()
            ctx.fillStyle = root.tab
            root.roundRect(ctx, 22, 19, 18, 3, 1.5); ctx.fill()
            for (const y of [38, 48]) {
                for (const x of [11, 21, 31, 41]) {
                    ctx.fillStyle = (x === 31 && y === 38) ? root.todayColor : root.outline
                    root.roundRect(ctx, x, y, 6, 5, 1.5)
                    ctx.fill()
                }
            }
            ctx.strokeStyle = root.ink
            ctx.lineWidth = 2.5
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.beginPath()
            ctx.moveTo(40, 52); ctx.lineTo(44, 56); ctx.lineTo(48, 51)
            ctx.stroke()
        }
    }

    // The renewing curve: two cubic segments, drawn up to `progress` of their length.
    Canvas {
        id: curve
        anchors.fill: parent
        function point(t) {
            // (62,20) → (70,46) → (44,56), each half a cubic Bézier.
            const seg = t < 0.5 ? [[62, 20], [74, 20], [78, 34], [70, 46]] : [[70, 46], [64, 55], [54, 58], [44, 56]]
            const u = t < 0.5 ? t * 2 : (t - 0.5) * 2
            const a = (1 - u) * (1 - u) * (1 - u), b = 3 * (1 - u) * (1 - u) * u, c = 3 * (1 - u) * u * u, d = u * u * u
            return [a * seg[0][0] + b * seg[1][0] + c * seg[2][0] + d * seg[3][0],
                    a * seg[0][1] + b * seg[1][1] + c * seg[2][1] + d * seg[3][1]]
        }
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const p = Math.max(0, Math.min(1, root.progress))
            if (p <= 0)
                return
            ctx.scale(width / 80, height / 72)
            ctx.strokeStyle = root.ink
            ctx.lineWidth = 2.5
            ctx.lineCap = "round"
            ctx.lineJoin = "miter"
            ctx.beginPath()
            const steps = 48
            const start = point(0)
            ctx.moveTo(start[0], start[1])
            for (let i = 1; i <= Math.ceil(steps * p); ++i) {
                const q = point(Math.min(p, i / steps))
                ctx.lineTo(q[0], q[1])
            }
            ctx.stroke()
        }
    }
}
