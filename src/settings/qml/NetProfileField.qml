import QtQuick
import QtQuick.Controls
import Velmora.Ui

// A small monospaced text field of the network-profile editor.
TextField {
    id: field
    property bool dark: Theme.isDark
    implicitWidth: 110
    leftPadding: 8; rightPadding: 8; topPadding: 5; bottomPadding: 5
    horizontalAlignment: TextInput.AlignRight
    font.pixelSize: 13
    font.family: "monospace"
    color: Theme.label
    placeholderTextColor: Theme.tertiaryLabel
    inputMethodHints: Qt.ImhNoPredictiveText
    background: Rectangle { radius: 8; color: field.dark ? Theme.alpha("white", 0.08) : Theme.alpha("black", 0.05) }
}
