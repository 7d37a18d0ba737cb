import QtQuick
import Velmora.Ui

// A status capsule: a symbol and a short text in one colour over a faint fill of it.
Rectangle {
    id: root
    property string tone: "secondary" // "red", "orange", "green" or "secondary"
    property string icon
    property string text
    property bool emphasized: false
    readonly property color toneColor: tone === "red" ? Theme.red : tone === "orange" ? Theme.orange
                                       : tone === "green" ? Theme.green : Theme.secondaryLabel

    implicitWidth: Math.min(row.implicitWidth + 24, parent ? parent.width : 1000)
    implicitHeight: row.implicitHeight + 14
    radius: height / 2
    color: Theme.alpha(toneColor, Theme.isDark ? 0.18 : 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        SymbolImage {
            symbol: root.icon
            size: 13
            color: root.toneColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "pillText"
            width: Math.min(implicitWidth, root.parent ? root.parent.width - 24 - 19 : implicitWidth)
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            font.weight: root.emphasized ? Font.DemiBold : Font.Medium
            color: root.toneColor
        }
    }
}
