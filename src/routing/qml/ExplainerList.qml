pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Routing

// A titled list of (title, text) rows of the Smart-mode explainer.
ExplainerCard {
    id: section
    property string title
    property bool centredTitle: true
    property var items: []

    Column {
        width: parent.width
        spacing: 20
        ExplainerTitle {
            palette: section.palette
            horizontalAlignment: section.centredTitle ? Text.AlignHCenter : Text.AlignLeft
            text: section.title
        }
        Column {
            width: parent.width
            spacing: 12
            Repeater {
                model: section.items
                delegate: ExplainerTile {
                    id: tile
                    required property var modelData
                    palette: section.palette
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 8
                        ExplainerText {
                            width: parent.width
                            text: tile.modelData[0]
                            font.pixelSize: 16
                            font.weight: Font.Bold
                            color: section.palette.textPrimary
                        }
                        ExplainerText {
                            width: parent.width
                            lineHeight: 1.25
                            text: tile.modelData[1]
                            font.pixelSize: 15
                            color: section.palette.textSecondary
                        }
                    }
                }
            }
        }
    }
}
