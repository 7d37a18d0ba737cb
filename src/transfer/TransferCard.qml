import QtQuick
import Qt5Compat.GraphicalEffects
import Velmora.Ui

// A card of the transfer screens: its content with 16 of padding on a rounded, shadowed surface.
Item {
    id: root
    default property alias content: inner.data
    property real padding: 16
    implicitHeight: inner.childrenRect.height + 2 * padding
    width: parent ? parent.width : 320

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 20
        color: Theme.raisedCard
    }
    KitShadow {
        anchors.fill: surface
        source: surface
        radius: 10
        verticalOffset: 4
        color: Theme.raisedCardShadow
        z: -1
    }
    Item {
        id: inner
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        height: childrenRect.height
    }
}
