import QtQuick
import Velmora.Ui
import Velmora.Support

// The label over the messages of one day: "Сегодня", "Вчера" or the date.
Rectangle {
    id: root
    property string label

    implicitWidth: text.implicitWidth + 24
    implicitHeight: text.implicitHeight + 12
    radius: height / 2
    color: SupportPalette.supportBubble

    Text {
        id: text
        anchors.centerIn: parent
        text: root.label
        textFormat: Text.PlainText
        font.pixelSize: Theme.textCaption
        font.weight: Font.Medium
        color: Theme.secondaryLabel
        // Its row on the chat's list is named with the label.
        Accessible.ignored: true
    }
}
