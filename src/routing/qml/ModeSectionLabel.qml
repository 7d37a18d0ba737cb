import QtQuick
import Velmora.Routing

// The caption above a group of the Modes tab: upper case, small, spaced.
Text {
    required property ModePalette theme
    property string caption
    width: parent ? parent.width : implicitWidth
    leftPadding: 6
    topPadding: 22
    bottomPadding: 10
    text: caption.toUpperCase()
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font.pixelSize: 12
    font.weight: Font.DemiBold
    font.letterSpacing: 0.6
    color: theme.textSecondary
    Accessible.role: Accessible.Heading
    Accessible.name: caption
}
