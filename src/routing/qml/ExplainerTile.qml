import QtQuick
import Velmora.Routing

// An inner tile of the Smart-mode explainer.
Rectangle {
    id: tile
    required property ModePalette palette
    default property alias content: inner.data
    property real horizontalPadding: 16
    property real verticalPadding: 16

    height: inner.childrenRect.height + 2 * verticalPadding
    radius: 16
    color: palette.tile

    Item {
        id: inner
        x: tile.horizontalPadding
        y: tile.verticalPadding
        width: tile.width - 2 * tile.horizontalPadding
    }
}
