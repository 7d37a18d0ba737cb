import QtQuick
import Velmora.Support

// The support screens as named scenarios laid out as the main window lays
// out its screens.
CanvasWindow {
    id: window
    title: "Velmora Support — " + current

    readonly property var scenarios: ["chat-conversation", "chat-typing", "chat-empty", "support-centre", "faq-detail", "log-viewer", "log-viewer-no-file", "log-viewer-find"]
    property string current
    // The harness that writes the pictures (present(name)), set by the program.
    property var driver
    property var logViewer: null
    property var chatModel: null
    property var centreModel: null

    function showScenario(name) { current = name }
    onCurrentChanged: if (driver) driver.present(current)

    Loader {
        anchors.fill: parent
        active: window.current !== ""
        sourceComponent: window.current.startsWith("chat") ? chat
                       : window.current === "log-viewer" || window.current === "log-viewer-no-file" ? logs
                       : window.current === "log-viewer-find" ? logsFinding : tab
    }
    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    Component {
        id: chat
        SupportChatView { chat: window.chatModel }
    }
    Component {
        id: tab
        SupportTab { chat: window.chatModel; centre: window.centreModel }
    }
    Component {
        id: logs
        SupportLogView { viewer: window.logViewer }
    }
    // The find bar open over the log, an occurrence current and the others in sight marked.
    Component {
        id: logsFinding
        SupportLogView {
            id: finding
            viewer: window.logViewer
            Component.onCompleted: {
                finding.openFind()
                finding.findQuery = "nl-3"
            }
        }
    }
    // qmllint enable unqualified

    Item {
        focus: true
        Keys.onRightPressed: window.current = window.scenarios[(window.scenarios.indexOf(window.current) + 1) % window.scenarios.length]
        Keys.onLeftPressed: window.current = window.scenarios[(window.scenarios.indexOf(window.current) + window.scenarios.length - 1) % window.scenarios.length]
    }
}
