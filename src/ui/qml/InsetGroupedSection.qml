pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// A settings-style group: an optional upper-case caption, a rounded card holding the rows with
// hairline dividers between them, and an optional footer. Put the rows in it as children.
Column {
    id: root
    property string header
    default property alias rows: rowHolder.data
    property Component footer
    spacing: 8

    Text {
        objectName: "sectionCaption"
        visible: root.header.length > 0
        x: 16
        width: root.width - 32
        text: root.header.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.secondaryLabel
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        objectName: "sectionCard"
        width: root.width
        height: rowHolder.height + 12
        radius: 26
        color: Theme.isDark ? Theme.hex("#1C1C1E") : "white"
        clip: true

        Column {
            id: rowHolder
            y: 6
            width: parent.width
            topPadding: 7
            bottomPadding: 7
            spacing: 14
            // Each row is padded 20 left and right and 7 above and below; a divider 58 in from
            // the left lies under every row but the last.
            readonly property var shown: {
                const rows = []
                for (let i = 0; i < children.length; ++i) {
                    if (children[i].visible)
                        rows.push(children[i])
                }
                return rows
            }
            onChildrenChanged: Qt.callLater(layoutRows) // qmllint disable type
            Component.onCompleted: layoutRows()
            function layoutRows() {
                for (let i = 0; i < children.length; ++i) {
                    const child = children[i]
                    child.x = 20
                    child.width = Qt.binding(() => rowHolder.width - 40)
                }
            }
        }
        Repeater {
            model: Math.max(0, rowHolder.shown.length - 1)
            delegate: Rectangle {
                objectName: "sectionDivider"
                required property int index
                readonly property Item above: rowHolder.shown[index]
                x: 58
                width: parent.width - 58
                height: 1 / Math.max(1, Screen.devicePixelRatio)
                y: above ? 6 + above.y + above.height + 7 : 0
                color: Theme.separator
            }
        }
    }

    Loader {
        x: 16
        width: root.width - 32
        active: root.footer !== null
        visible: active
        sourceComponent: root.footer
    }
}
