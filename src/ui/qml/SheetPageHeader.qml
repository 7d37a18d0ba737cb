import QtQuick
import Velmora.Ui

// The header row at the top of a sheet page: a centred title, an optional back button (shown
// when `backAction` is set) and a done (text, when `doneTitle` is set) or close (xmark) button.
// The right-hand button runs `doneAction` when set, else closes the sheet the page is shown in;
// outside a sheet it then does nothing.
Item {
    id: root
    property string title
    property var backAction: null
    property string doneTitle
    property var doneAction: null


    implicitHeight: 14 + 36 + 10
    implicitWidth: 320

    function done() {
        // Called through a local: the property holds a function only when a page sets one.
        const action = root.doneAction
        if (typeof action === "function")
            action()
        else
            BottomSheetEnvironment.dismiss(root)
    }

    Text {
        objectName: "sheetPageTitle"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        y: 14
        height: 36
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        text: root.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.label
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    SheetIconButton {
        objectName: "sheetBackButton"
        visible: typeof root.backAction === "function"
        x: 16
        y: 14
        symbol: "chevron.backward"
        Accessible.name: qsTr("Назад")
        onClicked: {
            const back = root.backAction
            back()
        }
    }

    SheetIconButton {
        objectName: "sheetCloseButton"
        visible: root.doneTitle.length === 0
        x: root.width - 16 - width
        y: 14
        symbol: "xmark"
        Accessible.name: qsTr("Закрыть")
        onClicked: root.done()
    }

    KitButton {
        id: doneButton
        objectName: "sheetDoneButton"
        visible: root.doneTitle.length > 0
        x: root.width - 16 - width
        y: 14
        implicitHeight: 36
        leftPadding: 14
        rightPadding: 14
        text: root.doneTitle
        background: Rectangle {
            radius: height / 2
            color: Theme.isDark ? Theme.alpha("white", 0.1) : Theme.alpha("black", 0.06)
            opacity: doneButton.down ? 0.7 : 1
        }
        contentItem: Text {
            text: doneButton.text
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.label
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: root.done()
    }
}
