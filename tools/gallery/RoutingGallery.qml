import QtQuick
import Velmora.Ui
import Velmora.Routing

// The Modes tab and the Smart-mode explainer as named scenarios laid out as the main window lays
// out its screens.
CanvasWindow {
    id: window
    title: "Velmora Modes — " + current

    readonly property var scenarios: ["modes-smart", "modes-full", "modes-sites", "modes-sites-domains",
        "modes-sites-empty", "modes-sites-vpn-off", "modes-locked", "modes-unavailable",
        "explainer", "explainer-end"]
    property string current

    Loader {
        id: loader
        anchors.fill: parent
        active: window.current !== ""
        sourceComponent: window.current.startsWith("explainer") ? explainer : modes
        onLoaded: {
            // Scenarios that show a lower part of a screen scroll it there.
            const scroll = window.current === "explainer-end" ? "advancedModeScroll"
                         : window.current === "modes-sites-domains" ? "modesScroll" : ""
            if (scroll === "") return
            const flick = find(item, scroll)
            if (flick) flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        }
        function find(node, name) {
            if (node.objectName === name) return node
            for (let i = 0; i < node.children.length; ++i) {
                const found = find(node.children[i], name)
                if (found) return found
            }
            return null
        }
    }
    Component {
        id: modes
        ModesView {}
    }
    Component {
        id: explainer
        Rectangle {
            color: Theme.dim
            BottomSheet {
                anchors.fill: parent
                isPresented: true
                content: Component { AdvancedModeView {} }
            }
        }
    }

    Item {
        focus: true
        Keys.onRightPressed: window.current = window.scenarios[(window.scenarios.indexOf(window.current) + 1) % window.scenarios.length]
        Keys.onLeftPressed: window.current = window.scenarios[(window.scenarios.indexOf(window.current) + window.scenarios.length - 1) % window.scenarios.length]
    }
}
