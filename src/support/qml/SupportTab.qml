import QtQuick
import Velmora.Ui
import Velmora.Support

// The support tab: the support centre as its root, the screens its navigation path names pushed
// over it, and the FAQ entry the user picked in the bottom sheet. The shell owns the path (its
// router) and sets `router`, `tab` and `tabActive`; without a router the tab keeps its own path.
Item {
    id: root
    objectName: "supportTab"
    property bool tabActive: true
    property var router: null
    property int tab: 2
    property var centre: SupportCentre
    property var chat: SupportChat

    implicitWidth: 352
    implicitHeight: 627

    readonly property var navPath: centre.path
    readonly property string topWord: navPath.length > 0 ? navPath[navPath.length - 1] : ""

    function syncPath() {
        if (root.router)
            root.centre.path = root.router.pathOf(root.tab)
    }
    function push(word) {
        if (root.router)
            root.router.push(root.tab, word)
        else
            root.centre.path = root.centre.path.concat([word])
    }
    function pop() {
        if (root.router)
            root.router.pop(root.tab)
        else
            root.centre.path = root.centre.path.slice(0, -1)
    }

    Component.onCompleted: syncPath()
    onRouterChanged: syncPath()
    Connections {
        target: root.router
        ignoreUnknownSignals: true
        function onPathChanged(tab) {
            if (tab === root.tab)
                root.syncPath()
        }
    }
    Connections {
        target: root.centre
        function onPushRequested(word) { root.push(word) }
    }

    SupportView {
        id: centreView
        anchors.fill: parent
        centre: root.centre
        tabActive: root.tabActive
        visible: root.navPath.length === 0
    }

    // The pushed screen of the last path word; a word the tab does not know shows an empty page.
    // It covers the support centre, which leaves the keyboard and the accessibility tree under it.
    CoveringLoader {
        id: pushed
        objectName: "supportPushed"
        anchors.fill: parent
        active: root.navPath.length > 0
        stackDepth: root.navPath.length
        onBackRequested: root.pop()
        sourceComponent: root.topWord === "chat" ? chatScreen : emptyScreen
    }
    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    Component {
        id: chatScreen
        SupportChatView {
            chat: root.chat
            onBack: root.pop()
            onOpenManageSubscription: root.centre.openManageSubscription()
        }
    }
    Component {
        id: emptyScreen
        Rectangle {
            color: Theme.groupedBackground
            MacPushedHeader {
                width: parent.width
                onBack: root.pop()
            }
        }
    }
    // qmllint enable unqualified

    // The picked FAQ entry, while the tab is the active one. The sheet writes null into `item` when
    // it closes; the binding puts the next pick back.
    Binding {
        target: faqSheet
        property: "item"
        value: root.tabActive && root.centre.hasSelectedFAQ ? root.centre.selectedFAQ : null
    }
    BottomSheet {
        id: faqSheet
        objectName: "faqSheet"
        anchors.fill: parent
        onDismissed: root.centre.clearSelection()
        onPresentedChanged: if (root.router) root.router.faqOpen = presented
        // qmllint disable unqualified
        content: Component {
            FAQDetailView {
                faq: root.centre.selectedFAQ
            }
        }
        // qmllint enable unqualified
    }
}
