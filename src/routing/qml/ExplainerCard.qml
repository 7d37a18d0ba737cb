import QtQuick
import Velmora.Routing

// One section of the Smart-mode explainer: its content padded 24 on a rounded card with a shadow.
Item {
    id: card
    required property ModePalette palette
    default property alias content: inner.data

    width: parent ? parent.width : 312
    height: inner.childrenRect.height + 48

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: -10
        anchors.leftMargin: 2
        anchors.rightMargin: 2
        radius: 32
        color: card.palette.explainerShadow
    }
    Rectangle {
        anchors.fill: parent
        radius: 32
        color: card.palette.explainerCard
    }
    Item {
        id: inner
        x: 24
        y: 24
        width: parent.width - 48
    }
}
