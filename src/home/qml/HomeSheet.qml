import QtQuick
import Velmora.Ui

// One of the home tab's bottom sheets: up while the controller's `sheet` names it. Its screen is
// loaded by address and made fresh each time the sheet opens, with the values `properties()`
// gives at that moment. Closing it, by any way, tells the controller.
BottomSheet {
    id: sheet
    property var controller
    property string name
    property url source
    property var properties: () => ({})
    signal screenLoaded(var screen)

    readonly property bool wanted: !!controller && controller.sheet === name
    objectName: name + "Sheet"
    anchors.fill: parent
    isFullHeight: true
    onWantedChanged: isPresented = wanted
    // A sheet asked for before the screen was made is up from the start, at its height.
    Component.onCompleted: {
        isPresented = wanted
        if (presented)
            detent = isFullHeight ? "full" : "medium"
    }
    onDismissed: if (controller) controller.sheetClosed(name)
    // A height that arrives with the request, after the sheet came up, still applies.
    onIsFullHeightChanged: if (presented) detent = isFullHeight ? "full" : "medium"

    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    content: Component {
        Loader {
            objectName: sheet.name + "SheetScreen"
            Component.onCompleted: {
                // Called through a local: the property holds the function the sheet was given.
                const properties = sheet.properties
                setSource(sheet.source, properties())
            }
            onLoaded: sheet.screenLoaded(item)
        }
    }
    // qmllint enable unqualified
}
