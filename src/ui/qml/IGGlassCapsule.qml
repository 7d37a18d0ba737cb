import QtQuick
import Velmora.Ui

// The tab bar's capsule: a filled, stroked capsule with a soft shadow, 4 points larger than
// what it holds on every side. Put the bar in it as its child. While `dimmed` (a modal dialog is
// up over the screen) it is dimmed like the screen and takes no input.
Item {
    id: root
    default property alias content: holder.data
    property bool dimmed: false
    implicitWidth: holder.childrenRect.width + 8
    implicitHeight: 62 + 8

    Rectangle {
        id: capsule
        anchors.fill: parent
        radius: height / 2
        color: Theme.isDark ? Qt.rgba(0.16, 0.16, 0.16, 1) : "white"
        border.width: 1
        border.color: Theme.alpha(Theme.primary, Theme.isDark ? 0.12 : 0.08)
    }
    KitShadow {
        anchors.fill: capsule
        source: capsule
        z: -1
        radius: 10
        verticalOffset: 6
        color: Theme.alpha("black", Theme.isDark ? 0.35 : 0.12)
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: 4
        enabled: !root.dimmed
    }
    Rectangle {
        objectName: "capsuleDim"
        anchors.fill: parent
        radius: height / 2
        color: Theme.dim
        // It comes and goes with the dialog's backdrop, which fades as long; up at once, so that
        // no click slips through to the bar while it fades in.
        opacity: root.dimmed ? 1 : 0
        visible: root.dimmed || opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }
        // Clicks on the dimmed bar go nowhere, as on the dimmed screen around it.
        MouseArea { anchors.fill: parent; enabled: root.dimmed }
    }
}
