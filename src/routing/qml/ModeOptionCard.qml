import QtQuick
import Velmora.Ui
import Velmora.Routing

// The selectable card of one routing mode. Selection shows only in the indicator; a locked card
// does not react.
Item {
    id: root
    required property ModePalette theme
    required property int mode
    property bool isSelected
    property bool isLocked
    signal activated()

    readonly property bool isSmart: mode === 1
    width: parent ? parent.width : 320
    implicitHeight: content.implicitHeight + 32
    opacity: isLocked && !isSelected ? 0.5 : 1

    // The light scheme's soft shadow under the card.
    Rectangle {
        anchors.fill: card
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: card.radius
        color: root.theme.shadow
    }
    Rectangle {
        id: card
        anchors.fill: parent
        radius: 18
        color: root.theme.card
        border.width: Theme.isDark ? 1 : 0
        border.color: root.theme.divider
    }

    Row {
        id: content
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 14

        Item {
            objectName: "modeIndicator"
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            SymbolImage {
                anchors.centerIn: parent
                visible: root.isLocked && !root.isSelected
                symbol: "lock.fill"
                size: 18
                color: root.theme.textSecondary
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                visible: root.isSelected
                color: root.theme.check
                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "checkmark"
                    size: 13
                    color: root.theme.checkGlyph
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                visible: !root.isSelected && !root.isLocked
                color: root.theme.card
                border.width: 2
                border.color: root.theme.divider
            }
        }

        Column {
            width: parent.width - 24 - 14
            spacing: 3
            Row {
                spacing: 8
                Text {
                    objectName: "modeTitle"
                    text: ModesController.modeTitle(root.mode)
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: root.theme.textPrimary
                }
                Rectangle {
                    objectName: "smartBadge"
                    visible: root.isSmart
                    anchors.verticalCenter: parent.verticalCenter
                    width: badge.implicitWidth + 14
                    height: badge.implicitHeight + 6
                    radius: 6
                    color: root.theme.check
                    Text {
                        id: badge
                        anchors.centerIn: parent
                        text: qsTr("АВТО")
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: Font.Bold
                        font.letterSpacing: 0.5
                        color: root.theme.checkGlyph
                    }
                }
            }
            Text {
                width: parent.width
                text: ModesController.modeDescription(root.mode)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.3
                font.pixelSize: 13
                color: root.theme.textSecondary
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: !root.isLocked
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.activated()
    }

    activeFocusOnTab: !isLocked
    Keys.onReturnPressed: if (!isLocked) activated()
    Keys.onSpacePressed: if (!isLocked) activated()
    Keys.onEnterPressed: if (!isLocked) activated()
    Accessible.role: Accessible.RadioButton
    Accessible.name: ModesController.modeTitle(mode)
    // The badge drawn beside Smart's name, then what the mode does.
    Accessible.description: (root.isSmart ? qsTr("Авто") + ". " : "") + ModesController.modeDescription(mode)
    Accessible.checkable: true
    Accessible.checked: isSelected
    Accessible.onPressAction: if (!isLocked) activated()
}
