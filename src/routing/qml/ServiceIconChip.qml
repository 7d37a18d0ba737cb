import QtQuick
import Velmora.Ui
import Velmora.Routing

// The round chip at the start of a service row, drawn by the service's key.
Item {
    id: root
    required property ModePalette theme
    property string key
    property string iconURL
    property string colorHex
    property real chipSize: 38

    width: chipSize
    height: chipSize
    readonly property bool fullSize: key === "instagram" || key === "whatsapp" || key === "claude"

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: !root.fullSize
        color: root.key === "google" ? root.theme.chipGoogle
             : root.key === "chatgpt" ? root.theme.chipChatgpt
             : Theme.hex(root.colorHex)
    }
    ServiceIconView {
        anchors.centerIn: parent
        key: root.key
        iconURL: root.iconURL
        size: root.fullSize ? root.chipSize : root.key === "chatgpt" ? 28 : 21
        tint: root.key === "chatgpt" ? root.theme.chipChatgptGlyph : root.theme.glyphOnChip
    }
}
