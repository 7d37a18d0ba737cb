pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Routing

// The user's own sites for Sites mode: an input with an add button, an error line for a refused
// text, and one row per domain with its favicon, a switch and a remove button.
Rectangle {
    id: root
    required property ModePalette theme
    readonly property var catalog: ModesController.catalog
    property alias fieldFocused: field.activeFocus
    property bool inputError: false
    readonly property string example: "youtube.com"

    width: parent ? parent.width : 320
    implicitHeight: body.implicitHeight
    radius: 16
    color: theme.card
    clip: true

    function submit() {
        const result = ModesController.submitCustomDomain(field.text)
        if (result === ModesController.SubmitAccepted) {
            field.text = ""
            root.inputError = false
        } else if (result === ModesController.SubmitRejected) {
            root.inputError = true
            // Refused again: a screen reader says so again.
            errorLine.announce()
        }
    }
    function clearFocus() {
        field.focus = false
    }
    // Removes the site of row `index`. Removed by keyboard (its button had the focus), the focus
    // goes to the remove button of the row that takes its place, else of the row before, else to
    // the field: the keyboard stays where it was in the list.
    function removeDomain(domain, index, byKeyboard) {
        root.catalog.removeCustomDomain(domain)
        if (byKeyboard)
            Qt.callLater(root.focusRowAt, index) // qmllint disable type
    }
    function focusRowAt(index) {
        if (rows.count === 0) {
            field.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        const row = rows.itemAt(Math.min(index, rows.count - 1))
        if (row)
            row.removeControl.forceActiveFocus(Qt.TabFocusReason) // qmllint disable type
    }

    Column {
        id: body
        width: parent.width

        Item {
            width: parent.width
            height: 48 + 20
            Rectangle {
                id: inputRow
                x: 10
                y: 10
                width: parent.width - 20
                height: 48
                radius: 22
                color: root.theme.rowActive

                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: addButton.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: field.text.length === 0
                    text: qsTr("например, %1").arg(root.example)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    color: root.theme.textSecondary
                }
                TextInput {
                    id: field
                    objectName: "customDomainField"
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: addButton.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 15
                    color: root.theme.textPrimary
                    selectionColor: root.theme.check
                    selectedTextColor: root.theme.checkGlyph
                    cursorDelegate: Rectangle {
                        width: 2
                        color: root.theme.check
                        visible: field.cursorVisible
                    }
                    clip: true
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                    onTextEdited: {
                        ModesController.useField()
                        const kept = ModesController.limitDomainInput(text)
                        if (kept !== text) text = kept
                        root.inputError = false
                    }
                    onActiveFocusChanged: ModesController.handleFieldFocusChange(activeFocus)
                    // A press on the field asks for Sites mode; the field handles the press itself.
                    MouseArea {
                        anchors.fill: parent
                        onPressed: mouse => {
                            ModesController.useField()
                            mouse.accepted = false
                        }
                    }
                    onAccepted: root.submit()
                    activeFocusOnTab: true
                    // The ring goes round the field's box: the text clips what lies outside it.
                    readonly property Item focusFrame: inputRow
                    readonly property real focusRadius: inputRow.radius
                    Accessible.name: qsTr("Свой сайт")
                }

                Rectangle {
                    id: addButton
                    objectName: "customDomainAdd"
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    radius: 18
                    color: root.theme.check
                    scale: addArea.pressed ? 0.9 : 1
                    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
                    Image {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        sourceSize.width: 36
                        sourceSize.height: 36
                        source: ModesController.assetSource("plus", root.theme.checkGlyph)
                    }
                    MouseArea {
                        id: addArea
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.submit()
                    }
                    activeFocusOnTab: true
                    Keys.onSpacePressed: root.submit()
                    Keys.onReturnPressed: root.submit()
                    Keys.onEnterPressed: root.submit()
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Добавить")
                    Accessible.onPressAction: root.submit()
                }
            }
        }

        // Read out as it appears, and scrolled into sight above the floating tab bar.
        AlertText {
            id: errorLine
            objectName: "customDomainError"
            visible: root.inputError
            width: parent.width
            leftPadding: 18
            rightPadding: 14
            bottomPadding: 8
            text: qsTr("Введите корректный домен, например %1").arg(root.example)
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.theme.warn
        }

        Rectangle {
            visible: root.catalog.customDomains.length > 0
            width: parent.width
            height: 0.5
            color: root.theme.divider
        }

        Repeater {
            id: rows
            model: root.catalog.customDomains
            delegate: Item {
                id: domainRow
                required property string modelData
                required property int index
                readonly property bool isOn: root.catalog.disabledDomains.indexOf(modelData) < 0
                readonly property Item removeControl: removeButton
                objectName: "customDomainRow_" + modelData
                width: body.width
                height: 54

                Item {
                    id: favicon
                    x: 14
                    width: 34
                    height: 34
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: domainRow.isOn ? 1 : 0.4
                    Rectangle {
                        anchors.fill: parent
                        radius: 17
                        color: root.theme.faviconPlate
                    }
                    Image {
                        objectName: "customDomainGlobe_" + domainRow.modelData
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        visible: remoteFavicon.status !== Image.Ready
                        sourceSize.width: 44
                        sourceSize.height: 44
                        source: ModesController.assetSource("ic_site_globe", root.theme.faviconPlaceholder)
                    }
                    // Loaded afresh for each row, never from a cache: a domain added again starts from
                    // the placeholder.
                    Image {
                        id: remoteFavicon
                        objectName: "customDomainFavicon_" + domainRow.modelData
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        cache: false
                        source: ModesController.faviconSource(domainRow.modelData)
                        visible: status === Image.Ready
                    }
                }
                Text {
                    anchors.left: favicon.right
                    anchors.leftMargin: 12
                    anchors.right: rowToggle.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: domainRow.isOn ? 1 : 0.4
                    text: ModesController.displayHost(domainRow.modelData)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: root.theme.textPrimary
                }
                ModeToggle {
                    id: rowToggle
                    objectName: "customDomainToggle_" + domainRow.modelData
                    anchors.right: removeButton.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    theme: root.theme
                    isOn: domainRow.isOn
                    accessibleName: ModesController.displayHost(domainRow.modelData)
                    onToggled: newValue => root.catalog.setCustomDomain(domainRow.modelData, newValue)
                }
                Rectangle {
                    id: removeButton
                    objectName: "customDomainRemove_" + domainRow.modelData
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    radius: 14
                    color: root.theme.divider
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        size: 12
                        color: root.theme.textSecondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.removeDomain(domainRow.modelData, domainRow.index, removeButton.activeFocus)
                    }
                    activeFocusOnTab: true
                    Keys.onSpacePressed: root.removeDomain(domainRow.modelData, domainRow.index, true)
                    Keys.onReturnPressed: root.removeDomain(domainRow.modelData, domainRow.index, true)
                    Keys.onEnterPressed: root.removeDomain(domainRow.modelData, domainRow.index, true)
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Удалить") + " " + ModesController.displayHost(domainRow.modelData)
                    Accessible.onPressAction: root.removeDomain(domainRow.modelData, domainRow.index, removeButton.activeFocus)
                }
                Rectangle {
                    visible: domainRow.index < root.catalog.customDomains.length - 1
                    anchors.bottom: parent.bottom
                    x: 65
                    width: parent.width - 65
                    height: 0.5
                    color: root.theme.divider
                }
            }
        }
    }
}
