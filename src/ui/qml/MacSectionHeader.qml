import QtQuick
import Velmora.Ui

// The large bold title line at the top of a tab's scrolling content.
Text {
    property string title
    width: parent ? parent.width : implicitWidth
    bottomPadding: 12
    text: title
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font.pixelSize: 26
    font.weight: Font.Bold
    color: Theme.label
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
