import QtQuick
import Velmora.Ui

// One result tile of the speed test: a symbol, the value with its unit, and what was measured,
// framed in the result's colour.
Item {
    id: card
    property string icon
    property string title
    property string value
    property string unit
    property color color: Theme.label

    implicitHeight: cardColumn.implicitHeight + 32
    Accessible.role: Accessible.StaticText
    Accessible.name: card.title + ": " + card.value + " " + card.unit

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.isDark ? Theme.hex("1F1F1F") : "white"
        border.width: 1
        border.color: Theme.alpha(card.color, 0.3)
    }
    Column {
        id: cardColumn
        anchors.centerIn: parent
        spacing: 8
        SymbolImage { anchors.horizontalCenter: parent.horizontalCenter; symbol: card.icon; size: 24; color: card.color }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: card.value; font.pixelSize: 22; font.weight: Font.Bold; color: Theme.label }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: card.unit; font.pixelSize: 11; font.weight: Font.Medium; color: Theme.secondaryLabel }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: card.title; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.secondaryLabel }
    }
}
