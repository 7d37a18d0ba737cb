import QtQuick
import Velmora.Routing

// A section title of the Smart-mode explainer.
ExplainerText {
    required property ModePalette palette
    width: parent ? parent.width : implicitWidth
    horizontalAlignment: Text.AlignHCenter
    font.pixelSize: 24
    font.weight: Font.Bold
    color: palette.textPrimary
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
