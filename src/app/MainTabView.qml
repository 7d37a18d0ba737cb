pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Shell
import Velmora.Ui

// The four tabs under the floating tab bar. A tab's screen is made the first time the tab is
// chosen and then kept (hidden) so it keeps its place.
Item {
    id: root
    required property TabRouter router
    // Handed to a screen that declares `property var updateBanner` (the home screen).
    property var updateBanner: null
    // Handed to a screen that declares `property var loginItem` (Settings): see Main.qml.
    property var loginItem: null

    // The root screen of each tab, in TabRouter.Tab order. Plugging a screen in is one line here.
    // A screen may declare `property bool tabActive`, `property TabRouter router`, `property int tab`,
    // `property var updateBanner` and `property var loginItem`; each is set.
    readonly property var screens: [
        "qrc:/qt/qml/Velmora/Home/qml/HomeView.qml", // Main
        "qrc:/qt/qml/Velmora/Routing/ModesView.qml", // Modes
        "qrc:/qt/qml/Velmora/Support/qml/SupportTab.qml", // Support
        "qrc:/qt/qml/Velmora/Settings/SettingsView.qml" // Settings
    ]

    // Screens pushed onto a tab by name, in front of the tab's own screen; back pops them.
    readonly property var pushedScreens: ({
        "config_selection": "qrc:/qt/qml/Velmora/Subscription/TariffScreen.qml",
        // The subscription management screen: "service" from the settings tab, "manage_subscription"
        // from the support tab.
        "service": "qrc:/qt/qml/Velmora/Subscription/ServiceManagementView.qml",
        "manage_subscription": "qrc:/qt/qml/Velmora/Subscription/ServiceManagementView.qml"
    })
    readonly property var activePath: root.router.paths[root.router.activeTab] || []
    readonly property string pushedDestination: activePath.length > 0 ? activePath[activePath.length - 1] : ""

    // It covers the tab: the tab's screen is off the keyboard and the accessibility tree under it.
    CoveringLoader {
        id: pushed
        objectName: "pushedScreen"
        anchors.fill: parent
        z: 3
        active: root.pushedScreens[root.pushedDestination] !== undefined
        stackDepth: root.activePath.length
        source: active ? root.pushedScreens[root.pushedDestination] : ""
        onBackRequested: root.router.pop(root.router.activeTab)
        onLoaded: {
            const tab = root.router.activeTab
            if (item.back)
                item.back.connect(() => root.router.pop(tab))
            if (item.supportRequested)
                item.supportRequested.connect(() => root.router.select(TabRouter.Support))
        }
    }

    Repeater {
        model: root.router.visibleTabs
        delegate: Loader {
            id: tabLoader
            required property var modelData
            readonly property int tab: modelData
            readonly property bool isActive: root.router.activeTab === tab
            // A tab becomes visited only by becoming the active one, which re-evaluates this.
            objectName: "tab" + tab
            anchors.fill: parent
            active: isActive || root.router.isVisited(tab)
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
                if (item.hasOwnProperty("updateBanner"))
                    item.updateBanner = root.updateBanner
                // Followed: a tray that comes or goes takes the switch away or brings it back.
                if (item.hasOwnProperty("loginItem"))
                    item.loginItem = Qt.binding(() => root.loginItem)
            }
        }
    }

    // The tab bar: the kit's floating bar over the visible tabs, hidden while the active tab
    // shows a pushed screen or a sheet is up.
    IGGlassCapsule {
        id: bar
        objectName: "tabBar"
        visible: root.router.tabBarVisible
        // A modal dialog over a screen dims the bar too and keeps it from the keyboard, also while
        // one over the whole window lies over that dialog (which dims the bar with everything else).
        dimmed: FocusNavigator.modalLayer !== null && FocusNavigator.holdsModal(root)
        z: 2
        x: 6
        width: parent.width - 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        scale: 0.85
        transformOrigin: Item.Bottom

        IGStyleTabBar {
            id: tabBar
            width: bar.width - 8
            values: root.router.visibleTabs
            icon: tab => root.router.symbolOf(tab)
            label: tab => root.router.titleOf(tab)
            onSelectionChanged: if (selection !== root.router.activeTab) root.router.select(selection)
            onReselected: tab => root.router.select(tab)
        }
        Binding {
            target: tabBar
            property: "selection"
            value: root.router.activeTab
        }
    }

    Binding {
        target: root.router
        property: "sheetOpen"
        value: !SheetPresence.isEmpty
    }
}
