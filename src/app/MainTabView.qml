import QtQuick
import Velmora.Shell

// The four tabs under the floating tab bar. A tab's screen is made the first time the tab is
// chosen and then kept (hidden) so it keeps its place.
Item {
    id: root
    required property TabRouter router

    // The root screen of each tab, in TabRouter.Tab order. Plugging a screen in is one line here.
    // A screen may declare `property bool tabActive` and `property TabRouter router`; both are set.
    readonly property var screens: [
        "TabPlaceholder.qml", // Main
        "TabPlaceholder.qml", // Modes
        "TabPlaceholder.qml", // Support
        "TabPlaceholder.qml"  // Settings
    ]

    Repeater {
        model: root.router.visibleTabs
        delegate: Loader {
            id: tabLoader
            required property var modelData
            readonly property int tab: modelData
            readonly property bool isActive: root.router.activeTab === tab
            objectName: "tab" + tab
            anchors.fill: parent
            active: isActive || root.router.visitedTabs.indexOf(tab) >= 0
            visible: isActive
            enabled: isActive
            z: isActive ? 1 : 0
            source: Qt.resolvedUrl(root.screens[tab])
            onLoaded: {
                if (item.hasOwnProperty("tabActive"))
                    item.tabActive = Qt.binding(() => tabLoader.isActive)
                if (item.hasOwnProperty("router"))
                    item.router = root.router
                if (item.hasOwnProperty("tab"))
                    item.tab = tab
            }
        }
    }

    SystemPalette {
        id: palette
    }

    // The tab bar: a capsule of the visible tabs, hidden while the active tab shows a pushed
    // screen or a sheet is up.
    Rectangle {
        id: bar
        objectName: "tabBar"
        visible: root.router.tabBarVisible
        z: 2
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 12, barRow.implicitWidth + 8)
        height: barRow.implicitHeight + 8
        radius: height / 2
        color: palette.base
        border.color: palette.mid
        border.width: 1
        scale: 0.85
        transformOrigin: Item.Bottom

        Row {
            id: barRow
            anchors.centerIn: parent
            Repeater {
                model: root.router.visibleTabs
                delegate: Item {
                    id: barItem
                    required property var modelData
                    readonly property int tab: modelData
                    readonly property bool selected: root.router.activeTab === tab
                    objectName: "tabButton" + tab
                    width: 84
                    height: 56
                    Accessible.role: Accessible.PageTab
                    Accessible.name: root.router.titleOf(tab)
                    Accessible.onPressAction: root.router.select(tab)

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 2
                        radius: height / 2
                        color: palette.alternateBase
                        visible: barItem.selected
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: root.router.titleOf(barItem.tab)
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: barItem.selected ? palette.highlight : palette.windowText
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.router.select(barItem.tab)
                    }
                }
            }
        }
    }
}
