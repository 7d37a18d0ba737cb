import QtQuick
import Velmora.Ui
import Velmora.Settings

// One of the Settings tab's bottom sheets: up while the controller names it.
BottomSheet {
    id: sheet
    property string name
    property SettingsController controller
    readonly property bool wanted: controller !== null && controller.openSheet === name
    objectName: name + "Sheet"
    anchors.fill: parent
    z: 5
    onWantedChanged: isPresented = wanted
    onDismissed: controller.sheetClosed(name)
}
