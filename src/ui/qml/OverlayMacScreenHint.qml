import QtQuick
import Qt5Compat.GraphicalEffects
import Velmora.Ui

// A miniature desktop screen with a notification card in its top-right corner, which pulses
// when `animated` is set: it points the user to the system's notification prompt.
Column {
    id: root
    property bool animated: false
    property real pulse
    readonly property color accent: Theme.isDark ? Theme.yellow : Theme.ink
    spacing: 3
    Accessible.ignored: true

    SequentialAnimation on pulse {
        running: root.animated && root.visible && !Theme.reduceMotion
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 900; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 900; easing.type: Easing.InOutQuad }
    }

    Item {
        width: 160
        height: 100
        anchors.horizontalCenter: parent.horizontalCenter

        Rectangle {
            id: wallpaper
            anchors.fill: parent
            radius: 9
            clip: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.wallpaperStart }
                GradientStop { position: 1; color: Theme.wallpaperEnd }
            }
            Rectangle {
                width: parent.width
                height: 11
                color: Theme.alpha("white", 0.28)
                radius: 9
                Row {
                    anchors.fill: parent
                    anchors.leftMargin: 7
                    anchors.rightMargin: 7
                    spacing: 4
                    SymbolImage { symbol: "apple.logo"; size: 6; color: Theme.alpha("white", 0.9); anchors.verticalCenter: parent.verticalCenter }
                    Rectangle { width: 14; height: 3; radius: 1.5; color: Theme.alpha("white", 0.9); anchors.verticalCenter: parent.verticalCenter }
                    Rectangle { width: 10; height: 3; radius: 1.5; color: Theme.alpha("white", 0.9); anchors.verticalCenter: parent.verticalCenter }
                    Item { width: parent.width - 14 - 6 - 14 - 10 - 8 - 12 - 5 * 4; height: 1 }
                    Rectangle { width: 8; height: 3; radius: 1.5; color: Theme.alpha("white", 0.9); anchors.verticalCenter: parent.verticalCenter }
                    Rectangle { width: 12; height: 3; radius: 1.5; color: Theme.alpha("white", 0.9); anchors.verticalCenter: parent.verticalCenter }
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(Theme.label, 0.18)
        }

        Item {
            id: card
            width: 88
            height: 28
            x: parent.width - 7 - width
            y: 15
            scale: 1 + 0.07 * root.pulse
            RectangularGlow {
                anchors.fill: parent
                glowRadius: 4 + 5 * root.pulse
                spread: 0.1
                color: Theme.alpha(root.accent, 0.45 + 0.45 * root.pulse)
                cornerRadius: 8 + glowRadius
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.alpha("white", 0.94)
                border.width: 1.5
                border.color: root.accent
            }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                x: 7
                spacing: 6
                Rectangle {
                    width: 16
                    height: 16
                    radius: 4
                    color: Theme.yellow
                    anchors.verticalCenter: parent.verticalCenter
                    SymbolImage { anchors.centerIn: parent; symbol: "bell.fill"; size: 8; color: Theme.ink }
                }
                Column {
                    spacing: 3
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle { width: 40; height: 4; radius: 2; color: Theme.alpha("black", 0.75) }
                    Rectangle { width: 52; height: 4; radius: 2; color: Theme.alpha("black", 0.35) }
                }
            }
        }
    }
    Rectangle {
        width: 184
        height: 5
        radius: 2
        anchors.horizontalCenter: parent.horizontalCenter
        color: Theme.alpha(Theme.label, 0.22)
    }
}
