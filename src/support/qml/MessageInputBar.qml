pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// The composer: a field that grows from one to five lines and a round send button. Return sends;
// Shift+Return starts a new line. Sending is possible while the text has content and no reply is
// awaited; the controller applies the length and line rules to what the field holds.
Item {
    id: root
    property string text
    property color accentColor: SupportPalette.accent
    property int maxCharacters: 500
    property bool isAssistantTyping: false
    property string typingPlaceholder
    signal textEdited(string text)
    signal send()
    property alias field: field

    readonly property bool hasContent: text.trim().length > 0
    readonly property bool canSend: hasContent && !isAssistantTyping

    implicitHeight: Math.max(fieldBox.height, 44) + 8
    implicitWidth: 320

    // A downward drag on the composer puts the keyboard away: more than 40 down, less sideways,
    // measured in the composer's own coordinates. It watches alongside the field's own handling
    // (on the field and around it) and takes nothing from it.
    function dragEnded(from, to) {
        const dx = to.x - from.x
        const dy = to.y - from.y
        // After the field has handled the release, which may otherwise keep its focus.
        if (Math.hypot(dx, dy) >= 20 && dy > 40 && Math.abs(dx) < dy)
            Qt.callLater(() => field.focus = false) // qmllint disable type
    }
    component DropFocusDrag: PointHandler {
        property point from
        property point to
        onActiveChanged: {
            if (active) {
                from = root.mapFromItem(null, point.scenePressPosition)
                to = from
            } else {
                root.dragEnded(from, to)
            }
        }
        onPointChanged: if (active) to = root.mapFromItem(null, point.scenePosition)
    }
    DropFocusDrag {}

    function moveFocus(from, forward) {
        const next = from.nextItemInFocusChain(forward)
        if (next && next !== from)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    function trySend() {
        if (root.canSend)
            root.send()
    }

    Rectangle {
        id: fieldBox
        x: 14
        width: root.width - 28 - 44 - 10
        height: Math.min(field.implicitHeight, 5 * fontMetrics.lineSpacing + 24)
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        radius: 22
        color: SupportPalette.inputFill
        border.width: 1
        border.color: SupportPalette.inputOutline
        opacity: root.isAssistantTyping ? 0.6 : 1

        FontMetrics { id: fontMetrics; font: field.font }

        Flickable {
            id: flick
            anchors.fill: parent
            contentHeight: field.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            TextArea.flickable: TextArea {
                id: field
                objectName: "messageField"
                text: root.text
                placeholderText: root.typingPlaceholder
                placeholderTextColor: Theme.secondaryLabel
                color: Theme.label
                font.pixelSize: 16
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                topPadding: 12
                bottomPadding: 12
                leftPadding: 16
                rightPadding: 16
                background: null
                // The ring goes round the field's box: the view the text scrolls in clips it.
                readonly property Item focusFrame: fieldBox
                readonly property real focusRadius: fieldBox.radius
                Accessible.name: root.typingPlaceholder
                onTextChanged: if (text !== root.text) root.textEdited(text)
                Keys.onReturnPressed: event => {
                    if (event.modifiers & Qt.ShiftModifier) {
                        event.accepted = false
                        return
                    }
                    root.trySend()
                }
                Keys.onEnterPressed: root.trySend()
                // Tab and Shift+Tab move on to the next control and back, as everywhere else;
                // the draft takes no tab character.
                Keys.onTabPressed: root.moveFocus(field, true)
                Keys.onBacktabPressed: root.moveFocus(field, false)
                DropFocusDrag {}
            }
        }
    }

    KitButton {
        id: sendButton
        objectName: "sendButton"
        width: 44
        height: 44
        x: root.width - 14 - width
        anchors.verticalCenter: fieldBox.verticalCenter
        enabled: root.canSend
        Accessible.name: qsTr("Отправить")
        background: Rectangle {
            radius: 22
            color: !root.hasContent ? SupportPalette.sendInactiveFill
                 : Theme.isDark ? root.accentColor : SupportPalette.sendActiveFill
            opacity: sendButton.down ? 0.7 : 1
        }
        contentItem: Item {
            SymbolImage {
                anchors.centerIn: parent
                symbol: "arrow.up"
                size: 16
                color: !root.hasContent ? Theme.gray : SupportPalette.sendActiveGlyph
            }
        }
        onClicked: root.trySend()
    }
}
