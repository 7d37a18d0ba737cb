pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// The quick-reply chips, laid out like words in a paragraph.
ChipFlow {
    id: root
    property var replies: []
    // `byKeyboard`: the chip had the keyboard focus (the chips go once one is chosen).
    signal chosen(string id, bool byKeyboard)
    spacing: 8

    Repeater {
        model: root.replies
        KitButton {
            id: chip
            required property var modelData
            objectName: "quickReply_" + modelData.id
            implicitWidth: label.implicitWidth + 28
            implicitHeight: label.implicitHeight + 18
            Accessible.name: modelData.label
            background: Rectangle {
                radius: 18
                color: SupportPalette.chipFill
                opacity: chip.down ? 0.7 : 1
            }
            contentItem: Text {
                id: label
                text: chip.modelData.label
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: SupportPalette.chipText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.chosen(modelData.id, chip.activeFocus)
        }
    }
}
