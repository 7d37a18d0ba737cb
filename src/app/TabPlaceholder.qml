import QtQuick
import Velmora.Shell

// The stand-in root screen of a tab whose screen is not built yet.
Item {
    id: root
    property bool tabActive: false
    property TabRouter router
    property int tab: 0

    SystemPalette {
        id: palette
    }

    Text {
        objectName: "placeholderTitle"
        anchors.centerIn: parent
        text: root.router ? root.router.titleOf(root.tab) : ""
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.weight: Font.DemiBold
        color: palette.windowText
        Accessible.name: text
    }
}
