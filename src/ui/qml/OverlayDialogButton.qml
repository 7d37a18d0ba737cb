import QtQuick
import Velmora.Ui

// One button of a dialog card: its title on a capsule in the colour of its role, or bare when
// plain. While the dialog works, a button that keeps the dialog open shows a spinner in place of
// its title and the others fade to half.
DialogButton {
    id: control
    // One entry of OverlayHostModel.rowButtons/stackButtons.
    property var entry: ({})
    property bool working: false

    readonly property color labelColor: {
        switch (entry.label) {
        case "plain": return Theme.secondaryLabel
        case "destructive": return "white"
        case "cancel": return Theme.label
        default: return Theme.onAccent
        }
    }
    readonly property color fillColor: {
        switch (entry.surface) {
        case "destructive": return Theme.red
        case "cancel": return Theme.cancelFill
        default: return Theme.accent
        }
    }

    objectName: "dialogButton_" + entry.index
    text: entry.title
    enabled: !working
    opacity: working && !entry.keepsOpen ? 0.5 : 1
    topPadding: 12
    bottomPadding: 12
    leftPadding: 14
    rightPadding: 14

    background: Rectangle {
        visible: !control.entry.plain
        radius: height / 2
        color: control.fillColor
    }
    contentItem: Item {
        implicitHeight: title.implicitHeight
        Text {
            id: title
            anchors.fill: parent
            text: control.text
            textFormat: Text.PlainText
            visible: !(control.working && control.entry.keepsOpen)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            fontSizeMode: Text.Fit
            minimumPixelSize: 13
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: control.labelColor
        }
        MaterialSpinner {
            objectName: "dialogButtonSpinner"
            anchors.centerIn: parent
            width: 16
            height: 16
            visible: control.working && control.entry.keepsOpen
            color: control.labelColor
            lineWidth: 2
        }
    }
}
