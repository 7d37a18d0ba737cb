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
        id: glassLoader
        anchors.fill: parent
        // Made while the card shows (a hidden card, such as the dialog card between dialogs, holds
        // no blur), and by address, so that the blur's module (Qt5Compat.GraphicalEffects, which
        // brings Qt's run-time shader compiler) is loaded only when a glass card is first shown.
        active: root.glass && root.visible
        source: "GlassBackdrop.qml"
    }
    Binding {
        target: glassLoader.item
        when: glassLoader.status === Loader.Ready
        property: "objectName"
        value: "glassCard"
    }
    Binding {
        target: glassLoader.item
        when: glassLoader.status === Loader.Ready
        property: "source"
        value: root.backdropSource
    }
    Binding {
        target: glassLoader.item
        when: glassLoader.status === Loader.Ready
        property: "cornerRadius"
        value: root.cornerRadius
    }
}
