import QtQuick
import Velmora.Ui

// A rounded card surface behind content: frosted glass over `backdropSource`, or an opaque
// fill with a soft shadow when `forceOpaque` is set, transparency is reduced, or there is
// nothing to frost. It neither pads nor clips; size it to the content.
Item {
    id: root
    property real cornerRadius: Theme.radiusCard
    property bool forceOpaque: false
    property bool shadow: true
    property Item backdropSource
    readonly property bool glass: !forceOpaque && !Theme.reduceTransparency && backdropSource !== null

    Rectangle {
        id: opaque
        objectName: "opaqueCard"
        anchors.fill: parent
        visible: !root.glass
        radius: root.cornerRadius
        color: Theme.cardSurface
    }
    KitShadow {
        anchors.fill: opaque
        source: opaque
        visible: !root.glass && root.shadow
        z: -1
        radius: 24
        verticalOffset: 12
        color: Theme.alpha("black", 0.25)
    }
    Loader {
        anchors.fill: parent
        active: root.glass
        // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
        // so the tools cannot follow the ids they read; see docs/development.md.
        // qmllint disable unqualified
        sourceComponent: GlassBackdrop {
            objectName: "glassCard"
            source: root.backdropSource
            cornerRadius: root.cornerRadius
        }
        // qmllint enable unqualified
    }
}
