import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// The diagnostic log as support receives it, with its line count and copy, share, show-in-folder
// and clear, and a find bar over the text (Ctrl+F). Shown in a bottom sheet; built anew each time.
Rectangle {
    id: root
    objectName: "supportLogView"
    property LogViewer viewer: LogViewer {}
    property bool findOpen: false
    property alias findQuery: findField.text
    // The view's keys act only while nothing lies over it (the sheet it is in is the modal
    // layer on top, or there is none).
    readonly property bool takesKeys: visible
        && (FocusNavigator.modalLayer === null || FocusNavigator.contains(FocusNavigator.modalLayer, root))
    color: Theme.groupedBackground
    implicitWidth: 352
    implicitHeight: 627

    Component.onCompleted: viewer.appear()

    function openFind() {
        findOpen = true
        findField.forceActiveFocus(Qt.ShortcutFocusReason)
        findField.selectAll()
    }
    function closeFind() {
        findOpen = false
        logText.forceActiveFocus(Qt.OtherFocusReason)
    }
    // Brings the current occurrence into sight, in the middle of the view when it was out of it.
    function showCurrent() {
        if (finder.currentStart < 0)
            return
        const flick = logScroll.contentItem as Flickable
        if (!flick)
            return
        const box = logText.positionToRectangle(finder.currentStart)
        if (box.y >= flick.contentY && box.y + box.height <= flick.contentY + flick.height)
            return
        const last = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.max(0, Math.min(last, box.y - (flick.height - box.height) / 2))
    }

    function showEnd() {
        if (finder.currentStart >= 0)
            showCurrent()
        else
            logScroll.ScrollBar.vertical.position = 1 - logScroll.ScrollBar.vertical.size
    }

    // Escape closes the find bar first; the sheet closes on the next one.
    Keys.onShortcutOverride: (event) => event.accepted = root.findOpen && event.key === Qt.Key_Escape
    Keys.onEscapePressed: (event) => {
        if (!root.findOpen) {
            event.accepted = false
            return
        }
        root.closeFind()
    }
    // The find keys. The log text, a read-only text area, claims every key as its own before a
    // shortcut sees it: while it has the focus, it hands these on here (findKey).
    function findKey(event) {
        if (!root.takesKeys)
            return
        if (event.key === Qt.Key_F && event.modifiers === Qt.ControlModifier) {
            root.openFind()
            event.accepted = true
        } else if (event.key === Qt.Key_F3 && (event.modifiers & ~Qt.ShiftModifier) === 0) {
            if (!root.findOpen)
                root.openFind()
            else if (event.modifiers & Qt.ShiftModifier)
                finder.previous()
            else
                finder.next()
            event.accepted = true
        }
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: root.takesKeys
        onActivated: root.openFind()
    }
    Shortcut {
        sequence: "F3"
        enabled: root.takesKeys
        onActivated: root.findOpen ? finder.next() : root.openFind()
    }
    Shortcut {
        sequence: "Shift+F3"
        enabled: root.takesKeys
        onActivated: root.findOpen ? finder.previous() : root.openFind()
    }

    LogFind {
        id: finder
        textItem: logText
        active: root.findOpen
        query: findField.text
        viewTop: (logScroll.contentItem as Flickable).contentY
        viewHeight: logScroll.height
        // The current occurrence is the text's selection, drawn in its own colours.
        onMatchesChanged: {
            if (currentStart < 0) {
                logText.deselect()
                return
            }
            logText.select(currentStart, currentEnd)
            root.showCurrent()
        }
    }

    // A round icon button of the tool row and the find bar, its title as tooltip and name.
    component LogIconButton: KitButton {
        id: iconButton
        property string symbol
        property string title
        property color tint: Theme.label
        property real circle: 32
        implicitWidth: circle
        implicitHeight: circle
        opacity: enabled ? 1 : 0.4
        ToolTip.visible: hovered
        ToolTip.text: title
        Accessible.name: title
        background: Rectangle { radius: iconButton.circle / 2; color: SupportPalette.iconCircle }
        contentItem: Item {
            SymbolImage {
                anchors.centerIn: parent
                symbol: iconButton.symbol
                size: 14
                color: iconButton.tint
            }
        }
    }

    // Search sits in the header's free corner, across from its close button. It comes before
    // the header, so that Tab reaches it before the close button, as it is read; it is drawn
    // over the header.
    SheetIconButton {
        objectName: "findInLog"
        z: 1
        x: 16
        y: 14
        symbol: "magnifyingglass"
        enabled: root.viewer.isLoaded
        opacity: enabled ? 1 : 0.4
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Найти")
        Accessible.name: qsTr("Найти")
        onClicked: root.openFind()
    }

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
            LogIconButton {
                objectName: "copyLogs"
                symbol: "doc.on.doc"
                title: qsTr("Скопировать")
                enabled: root.viewer.isLoaded
                onClicked: root.viewer.copyLogs()
            }
            LogIconButton {
                objectName: "shareLog"
                symbol: "square.and.arrow.up"
                title: qsTr("Поделиться")
                enabled: root.viewer.isLoaded && root.viewer.hasExportFile
                Accessible.description: enabled ? "" : root.viewer.exportProblem
                onClicked: root.viewer.shareLogFile()
            }
            LogIconButton {
                objectName: "revealLog"
                symbol: "folder"
                title: qsTr("Показать в папке")
                enabled: root.viewer.hasExportFile
                Accessible.description: enabled ? "" : root.viewer.exportProblem
                onClicked: root.viewer.revealLogFile()
            }
            LogIconButton {
                objectName: "clearLogs"
                symbol: "trash"
                title: qsTr("Очистить")
                tint: Theme.red
                enabled: root.viewer.isLoaded
                onClicked: root.viewer.confirmClear()
            }
        }
    }

    // Why there is no file to share or show in its folder, when the export could not write it: read
    // out to a screen reader as it shows, and given as the greyed buttons' description. (Its own
    // height follows its text; the find bar goes under the tools while it is hidden.)
    AlertText {
        id: exportProblem
        objectName: "exportProblem"
        anchors.top: tools.bottom
        anchors.topMargin: 8
        x: 16
        width: parent.width - 32
        bottomRoom: 0
        visible: text.length > 0
        text: root.viewer.exportProblem
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.textCaption
        color: Theme.red
    }

    Item {
        id: findBar
        objectName: "findBar"
        anchors.top: exportProblem.visible ? exportProblem.bottom : tools.bottom
        anchors.topMargin: root.findOpen ? 10 : 0
        x: 12
        width: parent.width - 24
        height: root.findOpen ? 34 : 0
        visible: root.findOpen

        TextField {
            id: findField
            objectName: "findField"
            anchors.left: parent.left
            anchors.right: findStatus.left
            anchors.rightMargin: 8
            height: parent.height
            leftPadding: 10
            rightPadding: 10
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            placeholderText: qsTr("Найти в логах")
            placeholderTextColor: Theme.tertiaryLabel
            color: Theme.label
            font.pixelSize: 13
            inputMethodHints: Qt.ImhNoPredictiveText
            selectByMouse: true
            Accessible.name: qsTr("Найти в логах")
            Accessible.description: finder.status
            background: Rectangle { radius: 10; color: Theme.secondaryGroupedBackground }
            Keys.onReturnPressed: (event) => (event.modifiers & Qt.ShiftModifier) ? finder.previous() : finder.next()
            Keys.onEnterPressed: (event) => (event.modifiers & Qt.ShiftModifier) ? finder.previous() : finder.next()
        }

        Text {
            id: findStatus
            objectName: "findStatus"
            anchors.right: previousMatch.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: finder.status
            visible: text.length > 0
            textFormat: Text.PlainText
            font.pixelSize: Theme.textCaption
            color: finder.count === 0 && findField.text.length > 0 ? Theme.red : Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        LogIconButton {
            id: previousMatch
            objectName: "previousMatch"
            anchors.right: nextMatch.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            circle: 28
            symbol: "chevron.up"
            title: qsTr("Предыдущее совпадение")
            enabled: finder.count > 0
            onClicked: finder.previous()
        }
        LogIconButton {
            id: nextMatch
            objectName: "nextMatch"
            anchors.right: closeFindButton.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            circle: 28
            symbol: "chevron.down"
            title: qsTr("Следующее совпадение")
            enabled: finder.count > 0
            onClicked: finder.next()
        }
        LogIconButton {
            id: closeFindButton
            objectName: "closeFind"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            circle: 28
            symbol: "xmark"
            tint: Theme.secondaryLabel
            title: qsTr("Закрыть поиск")
            onClicked: root.closeFind()
        }
    }

    // The log area's outline, outside its clip: where the text's focus ring is drawn.
    Item {
        id: areaFrame
        anchors.fill: area
    }

    Rectangle {
        id: area
        anchors.top: findBar.bottom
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
            // The text itself takes the focus, not the view around it. The view is a focus scope,
            // which counts as focused while the text is: off the accessibility tree, so a screen
            // reader finds the text as the one object with the focus, not an unnamed panel.
            focusPolicy: Qt.NoFocus
            Accessible.ignored: true
            ScrollBar.vertical: KitScrollBar {
                parent: logScroll
                x: logScroll.mirrored ? 0 : logScroll.width - width
                y: logScroll.topPadding
                height: logScroll.availableHeight
                active: logScroll.ScrollBar.horizontal.active
            }
            ScrollBar.horizontal: KitScrollBar {
                parent: logScroll
                x: logScroll.leftPadding
                y: logScroll.height - height
                width: logScroll.availableWidth
                active: logScroll.ScrollBar.vertical.active
            }
            TextArea {
                id: logText
                objectName: "logText"
                readOnly: true
                selectByMouse: true
                activeFocusOnTab: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 11
                color: Theme.label
                padding: 10
                background: null
                persistentSelection: true
                selectionColor: root.findOpen ? Theme.orange : palette.highlight
                selectedTextColor: root.findOpen ? Theme.black : palette.highlightedText
                property int appliedToken: -1
                // The focus ring goes round the visible area, not round the whole text.
                readonly property Item focusFrame: areaFrame
                readonly property real focusRadius: 14
                Accessible.name: qsTr("Логи")
                // Read, selected and copied, never changed by the user.
                Accessible.readOnly: true
                Accessible.editable: false
                Keys.onPressed: event => root.findKey(event)

                // The other occurrences in sight, behind the text.
                Repeater {
                    model: finder.marks
                    Rectangle {
                        required property rect modelData
                        objectName: "findMark"
                        z: -1
                        x: modelData.x
                        y: modelData.y
                        width: modelData.width
                        height: modelData.height
                        radius: 2
                        color: Theme.alpha(Theme.yellow, Theme.isDark ? 0.4 : 0.55)
                    }
                }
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
                // The find bar searches what the document now holds; while it shows an occurrence
                // the view stays on it, else it goes to the end.
                finder.text = root.viewer.exportText
                Qt.callLater(root.showEnd) // qmllint disable type
            }
        }
    }
}
