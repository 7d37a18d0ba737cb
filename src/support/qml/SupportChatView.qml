import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// The chat with support: the conversation grouped by day, quick replies until the user has
// written, action cards under chosen replies, and the composer. Everything it shows comes from
// the shared chat controller; every action is one call on it.
Rectangle {
    id: root
    objectName: "supportChatView"
    property var chat: SupportChat
    signal back()
    signal openManageSubscription()

    color: SupportPalette.canvas
    implicitWidth: 352
    implicitHeight: 627

    property bool didInitialMessageLoad: false
    // The composer's last measured height; its first measurement does not scroll.
    property real composerHeight: 0

    // The last message so far.
    property string lastMessageId: ""
    property bool opened: false

    // The rows from this one down are made. A long conversation opens with the newest rows, as
    // many as fill the list, and the older ones are made a few a turn above them, so the window
    // answers while the rest arrive: the row model holds the others back, and the list is given
    // the model once they are held, so that nothing is made for them. Rows that come later (a
    // message, a reply) are made at once.
    readonly property int firstMadeRow: root.chat.rowModel.hiddenRows
    property bool rowsGiven: false
    readonly property int olderRowsPerTurn: 3

    // Makes the older rows above those made: `count` of them, or, with `fill`, as many as it
    // takes to fill the list. The list stays at its end if it was there; a reader scrolled up
    // keeps what they see.
    function makeOlderRows(count, fill) {
        const before = list.contentHeight
        let made = 0
        while (root.firstMadeRow > 0 && (fill ? column.implicitHeight < list.height : made < count)) {
            root.chat.rowModel.hiddenRows = root.firstMadeRow - 1
            ++made
            if (fill)
                column.forceLayout()
        }
        column.forceLayout()
        if (list.followEnd) {
            scrollAnimation.stop()
            list.scrollToEnd(false)
        } else
            list.contentY += list.contentHeight - before
    }
    Timer {
        id: olderRows
        interval: 16
        repeat: true
        // Not while the list moves under the reader's hand: a drag or a flick goes on from where it
        // started, so it would throw them by the rows made above.
        running: root.opened && root.firstMadeRow > 0 && !list.moving
        onTriggered: root.makeOlderRows(root.olderRowsPerTurn, false)
    }
    function lastMessage() {
        const row = root.chat.lastMessageRow()
        return row.kind === "message" ? row : null
    }

    // Reads out the message `id`, a reply that came while the chat was open, as it is on screen:
    // an alert on the tree, announced as it comes. The row model takes the rows before the
    // conversation reports its change, so its row has just been made.
    function announce(id) {
        for (let i = rowRepeater.count - 1; i >= 0; --i) {
            const made = (rowRepeater.itemAt(i) as ChatRowLoader)?.item
            if (made && made.bubble && made.row.id === id) {
                made.bubble.announce()
                return
            }
        }
    }

    Component.onCompleted: {
        chat.appear()
        chat.loadMessagesIfNeeded()
        const last = lastMessage()
        lastMessageId = last ? last.id : ""
        chat.rowModel.hiddenRows = chat.rowModel.totalRows
        rowsGiven = true
        makeOlderRows(0, true)
        opened = true
    }
    Component.onDestruction: chat.disappear()

    Connections {
        target: root.chat
        // Only a change of the conversation scrolls: a configuration or a retry countdown that
        // rebuilds the rows leaves a reader where they are.
        function onMessagesChanged() {
            // A message from support at the end that was not there: a reply came.
            if (root.opened) {
                const last = root.lastMessage()
                if (last && last.id !== root.lastMessageId && !last.isUser)
                    root.announce(last.id)
                root.lastMessageId = last ? last.id : ""
            }
            if (!root.didInitialMessageLoad) {
                root.didInitialMessageLoad = true
                return
            }
            scrollDelay.restart()
        }
        function onIsSupportTypingChanged() {
            if (root.chat.isSupportTyping)
                scrollDelay.restart()
        }
        function onOpenManageSubscription() { root.openManageSubscription() }
    }
    Timer {
        id: scrollDelay
        interval: 100
        onTriggered: {
            list.followEnd = true
            list.scrollToEnd(true)
        }
    }

    // --- header ------------------------------------------------------------------------------
    MacPushedHeader {
        id: header
        objectName: "chatHeader"
        z: 2
        width: parent.width
        title: qsTr("Поддержка")
        subtitle: qsTr("Онлайн 24/7")
        canvas: SupportPalette.canvas
        onBack: root.back()

        KitButton {
            id: clearButton
            objectName: "clearChatButton"
            implicitWidth: 44
            implicitHeight: 44
            Accessible.name: qsTr("Очистить чат")
            background: Rectangle {
                width: 34
                height: 34
                anchors.centerIn: parent
                radius: 17
                color: SupportPalette.headerCircle
                opacity: clearButton.down ? 0.8 : 1
            }
            contentItem: Item {
                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "trash"
                    size: 16
                    color: Theme.red
                }
            }
            onClicked: {
                inputBar.field.focus = false
                root.chat.requestClearChat()
            }
        }
    }

    // --- messages ----------------------------------------------------------------------------
    Flickable {
        id: list
        objectName: "messageList"
        anchors.top: header.bottom
        anchors.bottom: inputBar.top
        width: parent.width
        contentWidth: width
        contentHeight: Math.max(column.implicitHeight + 8, height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: KitScrollBar {}

        function scrollToEnd(animated) {
            const target = Math.max(0, contentHeight - height)
            if (animated) {
                scrollAnimation.to = target
                scrollAnimation.restart()
            } else {
                contentY = target
            }
        }
        NumberAnimation { id: scrollAnimation; target: list; property: "contentY"; duration: 300; easing.type: Easing.OutQuad }
        // The list opens at its end and stays there as it grows, unless the user scrolled away.
        property bool followEnd: true
        onMovementEnded: followEnd = atYEnd
        onContentHeightChanged: if (followEnd && !scrollAnimation.running) scrollToEnd(false)
        onHeightChanged: if (followEnd) scrollToEnd(false)

        TapHandler { onTapped: inputBar.field.focus = false }

        // The rows on the accessibility tree: a list of one item per row of the conversation, those
        // held back included, so that a reader walking it while older rows are made above meets
        // each row once, in order.
        ChatRowList {
            id: rowList
            objectName: "messageRows"
            model: root.chat.rowModel
            x: 16
            y: Math.max(8, list.height - column.implicitHeight)
            width: list.width - 32
            height: column.implicitHeight
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Сообщения")

            Column {
                id: column
                objectName: "messageColumn"
                width: parent.width
                spacing: 16

                // A row model: a message that comes adds its row and leaves the others as they are, so
                // their objects on the accessibility tree stay the ones a reader holds.
                Repeater {
                    id: rowRepeater
                    model: root.rowsGiven ? root.chat.rowModel : null
                    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
                    // so the tools cannot follow the ids they read; see docs/development.md.
                    // qmllint disable unqualified
                    delegate: ChatRowLoader {
                        required property var entry
                        width: column.width
                        sourceComponent: entry.kind === "day" ? dayComponent : messageComponent
                        row: entry
                        words: rowList.wordsOfRow(entry)
                    }
                    // qmllint enable unqualified
                }

                TypingBubble {
                    chat: root.chat
                    objectName: "typingBubble"
                    visible: root.chat.isSupportTyping
                    opacity: visible ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }

                QuickReplies {
                    objectName: "quickReplies"
                    visible: root.chat.showQuickReplies
                    x: -16 + 12
                    width: column.width + 32 - 24
                    replies: root.chat.quickReplies
                    // Chosen by keyboard, the chips go: the keyboard goes on in the composer.
                    onChosen: (id, byKeyboard) => {
                        root.chat.sendQuickReply(id)
                        if (byKeyboard)
                            inputBar.field.forceActiveFocus(Qt.TabFocusReason)
                    }
                }
                Item { width: 1; height: 1 }
            }
        }
    }

    Component {
        id: dayComponent
        // A made row is an item of the chat's list on the accessibility tree, named with its words
        // as the row's node was while it was held back. (Not its loader, a focus scope: it would
        // be focused with a card the keyboard is on.)
        Item {
            id: dayRow
            readonly property var row: (parent as ChatRowLoader)?.row
            Accessible.role: Accessible.ListItem
            Accessible.name: (parent as ChatRowLoader)?.words ?? ""
            implicitHeight: dayHeader.implicitHeight + 16
            DayHeader {
                id: dayHeader
                anchors.centerIn: parent
                label: dayRow.row ? dayRow.row.label : ""
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: messageComponent
        Column {
            id: messageRow
            objectName: "messageRow"
            readonly property var row: (parent as ChatRowLoader)?.row
            // The message as a screen reader reads it: who wrote it and its text, its state as the
            // description; a reply that came while the chat was open is an alert.
            Accessible.role: messageBubble.arrived ? Accessible.AlertMessage : Accessible.ListItem
            Accessible.name: (parent as ChatRowLoader)?.words ?? ""
            Accessible.description: messageBubble.stateWords
            readonly property MessageBubble bubble: messageBubble
            spacing: 8
            MessageBubble {
                id: messageBubble
                readAs: messageRow
                chat: root.chat
                width: column.width
                message: messageRow.row
                onRetry: id => root.chat.tapRetry(id)
                onDismissError: id => root.chat.dismissError(id)
                onCopyRequested: id => root.chat.copyText(id)
                onLinkActivated: link => root.chat.openLink(link)
            }
            Repeater {
                model: messageRow.row.cards
                ChatInlineButton {
                    required property var modelData
                    objectName: "card_" + modelData.card
                    width: column.width
                    title: modelData.title
                    subtitle: modelData.subtitle
                    symbol: modelData.card === "telegram" ? "paperplane.fill"
                          : modelData.card === "operator" ? "person.fill" : "creditcard"
                    fill: modelData.card === "telegram" ? SupportPalette.telegramBlue
                        : modelData.card === "operator" ? SupportPalette.operatorGreen : SupportPalette.accent
                    foreground: modelData.card === "manage" ? SupportPalette.accentInk : SupportPalette.cardInk
                    Accessible.name: modelData.title
                    onClicked: {
                        inputBar.field.focus = false
                        root.chat.activateCard(messageRow.row.id, modelData.card)
                    }
                }
            }
        }
    }
    // qmllint enable unqualified

    MessageInputBar {
        id: inputBar
        objectName: "inputBar"
        anchors.bottom: parent.bottom
        width: parent.width
        text: root.chat.inputText
        maxCharacters: root.chat.maxCharacters
        isAssistantTyping: root.chat.isSupportTyping
        typingPlaceholder: root.chat.typingStatusText
        onTextEdited: text => {
            root.chat.inputText = text
            if (inputBar.field.text !== root.chat.inputText)
                inputBar.field.text = root.chat.inputText
        }
        onSend: root.chat.send()
        // The composer grew or shrank: the end of the conversation stays in sight.
        onHeightChanged: {
            if (root.composerHeight > 0 && height !== root.composerHeight) {
                list.followEnd = true
                list.scrollToEnd(false)
            }
            root.composerHeight = height
        }
    }
}
