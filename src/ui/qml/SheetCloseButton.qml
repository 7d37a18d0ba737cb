import QtQuick
import Velmora.Ui

// A lone close button for the top of a sheet page without a header. It keeps the same distance
// from the sheet's top edge whether or not the sheet shows a grab handle.
Item {
    id: root
    // Read once the button is in place (a sheet's handle does not change while it is up).
    property real handleHeight: 0
    Component.onCompleted: Qt.callLater(() => handleHeight = BottomSheetEnvironment.handleHeightFor(root)) // qmllint disable type

    implicitWidth: 36 + 24
    implicitHeight: 36 + 24

    SheetIconButton {
        objectName: "sheetCloseButton"
        x: 12
        y: 12 - root.handleHeight
        symbol: "xmark"
        fillOpacityDark: 0.12
        fillOpacityLight: 0.08
        Accessible.name: qsTr("Закрыть")
        onClicked: BottomSheetEnvironment.dismiss(root)
    }
}
