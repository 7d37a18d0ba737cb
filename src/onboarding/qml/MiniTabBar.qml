pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// The miniature window's four tabs as a capsule, one of them highlighted.
Rectangle {
    id: root
    property int activeTab: 0
    readonly property var tabs: [
        { symbol: "house.fill", label: qsTr("Главная") },
        { symbol: "ic_tab_mode", label: qsTr("Режим") },
        { symbol: "headphones", label: qsTr("Поддержка") },
        { symbol: "gearshape.fill", label: qsTr("Настройки") }
    ]

    height: row.height + 6
    radius: height / 2
    color: Theme.cardSurface
    border.color: Theme.miniTabBorder
    border.width: 1
    Accessible.ignored: true

    Row {
        id: row
        x: 3
        y: 3
        width: root.width - 6
        Repeater {
            model: root.tabs
            Rectangle {
                id: tab
                required property var modelData
                required property int index
                readonly property bool chosen: index === root.activeTab
                readonly property color tint: chosen ? Theme.miniTabSelected : Theme.label
                width: row.width / 4
                height: tabColumn.height + 10
                radius: height / 2
                color: chosen ? Theme.miniTabPill : "transparent"
                Column {
                    id: tabColumn
                    anchors.centerIn: parent
                    spacing: 1
                    SymbolImage {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: tab.modelData.symbol
                        size: 20
                        color: tab.tint
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, tab.width - 4)
                        text: tab.modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 7
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        color: tab.tint
                    }
                }
            }
        }
    }
}
