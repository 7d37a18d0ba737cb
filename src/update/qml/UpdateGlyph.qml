pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// The emblem above the update screen's headline: a dark badge with the gold download arrow, a
// gold halo, a glowing ground with two rings and eight small gold dots. Every measure is a
// multiple of `size`; the frame does not clip.
Item {
    id: glyph
    property real size: 104
    property color gold: Theme.hex("FFDD2D")
    readonly property bool dark: Theme.isDark
    readonly property real s: size

    width: 2 * s
    height: 1.55 * s
    Accessible.ignored: true

    // Dark-mode opacity, or the light-mode one.
    function op(d, l) { return dark ? d : l }

    // 1. The halo.
    Canvas {
        width: 2.3 * glyph.s
        height: 2 * glyph.s
        anchors.centerIn: parent
        property bool dark: glyph.dark
        onDarkChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createRadialGradient(width / 2, height / 2, 0, width / 2, height / 2, 0.95 * glyph.s)
            g.addColorStop(0, Theme.alpha(glyph.gold, glyph.op(0.28, 0.098)))
            g.addColorStop(0.5, Theme.alpha(glyph.gold, glyph.op(0.10, 0.035)))
            g.addColorStop(1, Theme.alpha(glyph.gold, 0))
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }

    // 2. The ground, moved down by half the size.
    Item {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 0.5 * glyph.s
        width: 2 * glyph.s
        height: 0.6 * glyph.s

        Canvas {
            width: 1.1 * glyph.s
            height: 0.24 * glyph.s
            anchors.centerIn: parent
            property bool dark: glyph.dark
            onDarkChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.save()
                ctx.translate(width / 2, height / 2)
                ctx.scale(1, height / width)
                const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 0.42 * glyph.s)
                g.addColorStop(0, Theme.alpha(glyph.gold, glyph.op(0.5, 0.175)))
                g.addColorStop(0.5, Theme.alpha(glyph.gold, glyph.op(0.12, 0.042)))
                g.addColorStop(1, Theme.alpha(glyph.gold, 0))
                ctx.fillStyle = g
                ctx.beginPath()
                ctx.arc(0, 0, width / 2, 0, 2 * Math.PI)
                ctx.fill()
                ctx.restore()
            }
        }
        Rectangle {
            width: 1.62 * glyph.s
            height: 0.4 * glyph.s
            radius: height / 2
            anchors.centerIn: parent
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(Theme.label, glyph.op(0.13, 0.10))
        }
        Rectangle {
            width: 1.92 * glyph.s
            height: 0.5 * glyph.s
            radius: height / 2
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 0.06 * glyph.s
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(glyph.gold, glyph.op(0.10, 0.035))
        }
    }

    // 3. The particles: offsets in multiples of the size, radius in points, base opacity.
    Repeater {
        model: [[-0.86, -0.52, 2.0, 0.75], [-1.02, 0.06, 1.4, 0.45], [-0.70, -0.86, 1.3, 0.35],
                [0.84, -0.38, 2.1, 0.70], [1.04, 0.14, 1.5, 0.40], [0.72, -0.80, 1.2, 0.30],
                [-0.94, 0.44, 1.6, 0.30], [0.96, 0.46, 1.4, 0.25]]
        Rectangle {
            required property var modelData
            width: 2 * modelData[2]
            height: width
            radius: width / 2
            x: glyph.width / 2 + modelData[0] * glyph.s - width / 2
            y: glyph.height / 2 + modelData[1] * glyph.s - height / 2
            color: Theme.alpha(glyph.gold, modelData[3] * glyph.op(1.0, 0.35))
        }
    }

    // 4. The badge with its shadow, its gold glow and the arrow.
    KitShadow {
        anchors.fill: badge
        source: badge
        radius: 0.22 * glyph.s
        color: Theme.alpha(glyph.gold, glyph.op(0.18, 0.063))
    }
    KitShadow {
        anchors.fill: badge
        source: badge
        radius: 0.16 * glyph.s
        verticalOffset: 0.08 * glyph.s
        color: Theme.alpha(Theme.hex("000000"), 0.55)
    }
    Rectangle {
        id: badge
        width: glyph.s
        height: glyph.s
        anchors.centerIn: parent
        radius: 0.3 * glyph.s
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.hex("343437") }
            GradientStop { position: 1; color: Theme.hex("1B1B1D") }
        }
        // The rim: bright at the top, fading towards the bottom.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(Theme.hex("FFFFFF"), 0.13)
        }
        DownloadArrow {
            width: 0.52 * glyph.s
            height: 0.54 * glyph.s
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -0.015 * glyph.s
        }
    }
}
