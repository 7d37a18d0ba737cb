import QtQuick
import Velmora.Ui

// A title on the left and its value on the right.
Item {
    id: root
    property string title
    property string value
    implicitHeight: Math.max(titleText.implicitHeight, valueText.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ": " + value

    Text {
        id: titleText
        anchors.left: parent.left
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: 15
        color: Theme.secondaryLabel
    }
    Text {
        id: valueText
        anchors.right: parent.right
        anchors.left: titleText.right
        anchors.leftMargin: 8
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
        text: root.value
        textFormat: Text.PlainText
        font.pixelSize: 15
        font.weight: Font.Medium
        color: Theme.label
    }
}
