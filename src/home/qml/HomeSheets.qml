import QtQuick
import Velmora.Ui

// The other subsystems' screens that the home tab opens in bottom sheets when the controller asks
// (server alerts and their links): the Smart-mode explainer, the diagnostic log, the speed test
// and a web page. They are loaded by address: this module imports no other subsystem's views.
Item {
    id: root
    objectName: "homeSheets"
    property var c
    property url advancedView: "qrc:/qt/qml/Velmora/Routing/AdvancedModeView.qml"
    property url logsView: "qrc:/qt/qml/Velmora/Support/qml/SupportLogView.qml"
    property url speedTestView: "qrc:/qt/qml/Velmora/Settings/SpeedTestView.qml"
    // The embedded browser of the payment pages; it starts the web engine with its first page.
    property url webView: "qrc:/qt/qml/Velmora/Subscription/PaymentPage.qml"

    HomeSheet {
        controller: root.c
        name: "advanced"
        source: root.advancedView
        properties: () => ({ onSupportTap: () => root.c.advancedModeSupportTapped() })
    }
    HomeSheet {
        controller: root.c
        name: "logs"
        source: root.logsView
    }
    HomeSheet {
        controller: root.c
        name: "speedtest"
        source: root.speedTestView
    }
    HomeSheet {
        controller: root.c
        name: "web"
        source: root.webView
        isFullHeight: !!root.c && root.c.webSheetFullscreen
        properties: () => ({ url: root.c.webSheetUrl })
        // Both of the browser's ways out close the page.
        onScreenLoaded: screen => {
            screen.completed.connect(() => root.c.sheetClosed("web"))
            screen.backAtRoot.connect(() => root.c.sheetClosed("web"))
        }
    }
}
