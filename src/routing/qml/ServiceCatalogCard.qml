pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Routing

// The list of routable services: one row per service with its chip, title, subtitle and switch.
// A change outside Sites first switches the routing to Sites (through the controller).
Rectangle {
    id: root
    required property ModePalette theme
    readonly property var catalog: ModesController.catalog

    width: parent ? parent.width : 320
    implicitHeight: rows.implicitHeight
    radius: 16
    color: theme.card

    Column {
        id: rows
        width: parent.width
        Repeater {
            model: root.catalog.services
            delegate: Item {
                id: row
                required property var modelData
                required property int index
                readonly property bool isOn: root.catalog.selectedServices.indexOf(modelData.key) >= 0
                objectName: "serviceRow_" + modelData.key
                width: rows.width
                height: Math.max(38, texts.implicitHeight) + 22

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: ModesController.tapServiceRow(row.modelData.key)
                }
                ServiceIconChip {
                    id: chip
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    theme: root.theme
                    key: row.modelData.key
                    iconURL: row.modelData.iconURL
                    colorHex: row.modelData.colorHex
                }
                Column {
                    id: texts
                    anchors.left: chip.right
                    anchors.leftMargin: 13
                    anchors.right: toggle.left
                    anchors.rightMargin: 13
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text {
                        width: parent.width
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        color: root.theme.textPrimary
                    }
                    Text {
                        width: parent.width
                        visible: row.modelData.subtitle.length > 0
                        text: row.modelData.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: root.theme.textSecondary
                    }
                }
                ModeToggle {
                    id: toggle
                    objectName: "serviceToggle_" + row.modelData.key
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    theme: root.theme
                    isOn: row.isOn
                    accessibleName: row.modelData.title
                    accessibleDescription: row.modelData.subtitle
                    onToggled: newValue => ModesController.toggleService(row.modelData.key, newValue)
                }
                Rectangle {
                    visible: row.index < root.catalog.services.length - 1
                    anchors.bottom: parent.bottom
                    x: 65
                    width: parent.width - 65
                    height: 0.5
                    color: root.theme.divider
                }
            }
        }
    }
}
