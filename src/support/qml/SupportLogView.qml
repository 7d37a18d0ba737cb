import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// The diagnostic log as support receives it, with its line count and copy, share, show-in-folder
// and clear. Shown in a bottom sheet; built anew each time.
Rectangle {
    id: root
    objectName: "supportLogView"
    property LogViewer viewer: LogViewer {}
    color: Theme.groupedBackground
    implicitWidth: 352
    implicitHeight: 627

    Component.onCompleted: viewer.appear()

    SheetPageHeader {
        id: header
        width: parent.width
        title: qsTr("Логи")
    }

    Item {
        id: tools
        anchors.top: header.bottom
        anchors.topMargin: 6
        x: 16
        width: parent.width - 32
        height: 32

        Text {
            objectName: "logCount"
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: root.viewer.countText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.textCaption
            color: Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Row {
            id: buttons
            anchors.right: parent.right
            spacing: 8
            Repeater {
                model: [
                    { name: "copyLogs", symbol: "doc.on.doc", title: qsTr("Скопировать"), red: false, enabled: root.viewer.isLoaded },
                    { name: "shareLog", symbol: "square.and.arrow.up", title: qsTr("Поделиться"), red: false, enabled: root.viewer.isLoaded && root.viewer.hasExportFile },
                    { name: "revealLog", symbol: "folder", title: qsTr("Показать в папке"), red: false, enabled: root.viewer.hasExportFile },
                    { name: "clearLogs", symbol: "trash", title: qsTr("Очистить"), red: true, enabled: root.viewer.isLoaded }
                ]
                KitButton {
                    id: iconButton
                    required property var modelData
                    objectName: modelData.name
                    width: 32
                    height: 32
                    enabled: modelData.enabled
                    opacity: enabled ? 1 : 0.4
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.title
                    Accessible.name: modelData.title
                    background: Rectangle { radius: 16; color: SupportPalette.iconCircle }
                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: iconButton.modelData.symbol
                            size: 14
                            color: iconButton.modelData.red ? Theme.red : Theme.label
                        }
                    }
                    onClicked: {
                        switch (modelData.name) {
                        case "copyLogs": root.viewer.copyLogs(); break
                        case "shareLog": root.viewer.shareLogFile(); break
                        case "revealLog": root.viewer.revealLogFile(); break
                        case "clearLogs": root.viewer.confirmClear(); break
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: area
        anchors.top: tools.bottom
        anchors.topMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        x: 12
        width: parent.width - 24
        radius: 14
        color: Theme.secondaryGroupedBackground
        clip: true

        Text {
            objectName: "logPlaceholder"
            anchors.centerIn: parent
            visible: root.viewer.showsPlaceholder
            text: qsTr("Логи пусты")
            textFormat: Text.PlainText
            font.pixelSize: Theme.textFootnote
            font.family: "monospace"
            color: Theme.secondaryLabel
        }

        ScrollView {
            id: logScroll
            anchors.fill: parent
            visible: !root.viewer.showsPlaceholder
            TextArea {
                id: logText
                objectName: "logText"
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 11
                color: Theme.label
                padding: 10
                background: null
                property int appliedToken: -1
                Accessible.name: qsTr("Логи")
            }
        }

        // The text changes only when a load has finished, so a redraw keeps the selection and
        // the scroll position; each load leaves the view at its last line.
        Connections {
            target: root.viewer
            function onLoaded() {
                if (logText.appliedToken === root.viewer.reloadToken)
                    return
                logText.appliedToken = root.viewer.reloadToken
                logText.text = root.viewer.exportText
                Qt.callLater(() => logScroll.ScrollBar.vertical.position = 1 - logScroll.ScrollBar.vertical.size) // qmllint disable type
            }
        }
    }
}
