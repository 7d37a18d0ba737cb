import QtQuick
import Velmora.Ui

// One toast: a capsule banner with a leading symbol (or a spinner for progress), the message,
// and the action button when the toast has one.
Item {
    id: root
    required property OverlayHostModel model
    property real maximumWidth: 320

    // What the toast shows, kept from the model while it has a toast: once the model lets go of it,
    // the toast fades out as it was, not as an empty capsule.
    property string text
    property string style
    property string symbol
    property color symbolColor
    property bool hasAction
    property string actionTitle
    function hold() {
        if (!model.hasToast)
            return
        // Each toast put on screen is read out, the same words again too.
        message.announce()
        text = model.toastText
        style = model.toastStyle
        symbol = model.toastSymbol
        symbolColor = model.toastIconColor
        hasAction = model.hasToastAction
        actionTitle = model.toastActionTitle
    }
    Component.onCompleted: hold()
    Connections {
        target: root.model
        function onToastChanged() { root.hold() }
    }

    readonly property color iconColor: {
        if (symbolColor.valid)
            return symbolColor
        switch (style) {
        case "success": return Theme.green
        case "error": return Theme.red
        case "warning": return Theme.orange
        default: return Theme.secondaryLabel
        }
    }
    readonly property real fixedWidth: 20 + 18 + 10 + (action.visible ? 10 + action.implicitWidth : 0) + 20

    implicitWidth: Math.min(maximumWidth, fixedWidth + Math.ceil(message.implicitWidth))
    implicitHeight: Math.max(row.height, 18) + 24
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        id: capsule
        anchors.fill: parent
        radius: Math.min(height / 2, 26)
        color: Theme.cardSurface
    }
    KitShadow {
        anchors.fill: capsule
        source: capsule
        z: -1
        radius: 10
        verticalOffset: 5
        color: Theme.alpha("black", 0.15)
    }

    Row {
        id: row
        objectName: "toastRow"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            SymbolImage {
                objectName: "toastIcon"
                anchors.centerIn: parent
                visible: root.style !== "progress"
                symbol: root.symbol
                size: 18
                color: root.iconColor
            }
            MaterialSpinner {
                objectName: "toastSpinner"
                anchors.fill: parent
                anchors.margins: 1
                visible: root.style === "progress"
                color: Theme.secondaryLabel
                lineWidth: 2
            }
        }
        AlertText {
            id: message
            objectName: "toastText"
            width: Math.min(implicitWidth, root.maximumWidth - root.fixedWidth)
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: Font.Medium
            color: Theme.label
        }
        KitButton {
            id: action
            objectName: "toastAction"
            visible: root.hasAction
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            text: root.actionTitle
            contentItem: Text {
                text: action.text
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.isDark ? Theme.yellow : Theme.blue
            }
            onClicked: root.model.pressToastAction()
        }
    }
}
