import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// One message of the chat: support messages on the left behind the avatar, the user's on the
// right with their delivery state, a retry row under a failed one and a close button under an
// error notice. The text is the controller's rich text (outside text escaped first). A screen
// reader hears the text with who wrote it and, for the user's own, the state the spinner, the tick
// or the failure line shows.
Item {
    id: root
    required property var message      // a row of SupportChat.rows
    property var chat: SupportChat
    property color accentColor: SupportPalette.accent
    signal retry(string id)
    signal dismissError(string id)
    signal copyRequested(string id)
    signal linkActivated(string link)

    readonly property bool isUser: message.isUser
    readonly property bool isError: message.isError
    readonly property bool failed: isUser && message.status === "failed"
    readonly property bool pending: isUser && message.status === "pending"
    readonly property bool sent: isUser && message.status === "sent"
    readonly property int countdown: message.retryCountdown
    // Who wrote it, said before the text; the state is the text's description.
    readonly property string author: isUser ? qsTr("Вы") : qsTr("Поддержка")
    // The state drawn beside the user's message, in words.
    readonly property string stateWords: pending ? qsTr("Отправляется")
                                       : sent ? qsTr("Отправлено")
                                       : failed ? qsTr("Не удалось отправить") : ""
    // A reply that came while the chat was open: its text is an alert, which announce() reads out.
    // Only the row made as it came: a row made anew later (the chat opened again) is a plain text,
    // or the window would report the alert shown again.
    property bool arrived: false
    // What a screen reader reads the message as: its text, or the item of a list that is named
    // with the message's words (the text then says nothing and is off the tree, or it would be
    // read twice, and its name told twice as it is made).
    property Item readAs: text
    function announce() {
        arrived = true
        Announcer.announceMade(readAs)
    }

    implicitHeight: Math.max(column.implicitHeight, avatar.visible ? avatar.height : 0)

    // Avatar (support messages only), bottom-aligned with the column: a picture, kept off the
    // accessibility tree (its letter and error badge say nothing the message does not).
    Item {
        id: avatar
        visible: !root.isUser
        Accessible.ignored: true
        width: 28
        height: 28
        anchors.bottom: column.bottom
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: SupportPalette.accent
            Text {
                anchors.centerIn: parent
                text: "V"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Bold
                color: SupportPalette.accentInk
            }
        }
        Loader {
            active: root.isError
            x: 14 + 10 - 6
            y: 14 - 10 - 6
            sourceComponent: Rectangle {
                objectName: "errorBadge"
                width: 12
                height: 12
                radius: 6
                color: Theme.red
                Text {
                    anchors.centerIn: parent
                    text: "!"
                    textFormat: Text.PlainText
                    font.pixelSize: 8
                    font.weight: Font.Bold
                    color: SupportPalette.cardInk
                }
            }
        }
    }

    Column {
        id: column
        spacing: 4
        x: root.isUser ? root.width - width : 28 + 8
        width: Math.min(implicitWidth, root.width - 58 - (root.isUser ? 0 : 36))

        Row {
            id: bubbleRow
            spacing: 8
            anchors.right: root.isUser ? parent.right : undefined
            layoutDirection: Qt.LeftToRight

            Loader {
                active: root.pending
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: BusyIndicator {
                    objectName: "sendingSpinner"
                    width: 16
                    height: 16
                }
            }

            Rectangle {
                id: bubble
                objectName: "bubble"
                readonly property real maxWidth: root.width - 58 - (root.isUser ? 0 : 36) - (root.isUser ? 30 : 0)
                width: Math.min(text.implicitWidth, maxWidth - 28) + 28
                height: text.height + 20
                radius: 20
                color: root.isError ? SupportPalette.errorFill
                     : !root.isUser ? SupportPalette.supportBubble
                     : root.failed ? SupportPalette.failedFill
                     : root.accentColor
                border.width: root.isError ? 2 : (root.isUser ? 0 : 0.5)
                border.color: root.isError ? SupportPalette.errorOutline : SupportPalette.supportOutline

                Text {
                    id: text
                    objectName: "messageText"
                    x: 14
                    y: 10
                    width: Math.min(implicitWidth, bubble.maxWidth - 28)
                    wrapMode: Text.Wrap
                    textFormat: Text.RichText
                    text: root.chat.richText(root.message.id, Theme.isDark)
                    font.pixelSize: Theme.textBody
                    color: root.isUser ? SupportPalette.userBubbleInk : Theme.label
                    onLinkActivated: link => root.linkActivated(link)
                    Accessible.ignored: root.readAs !== text
                    Accessible.role: root.arrived ? Accessible.AlertMessage : Accessible.StaticText
                    Accessible.name: root.readAs === text ? qsTr("%1: %2").arg(root.author).arg(root.message.text) : ""
                    Accessible.description: root.readAs === text ? root.stateWords : ""

                    HoverHandler { cursorShape: text.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
                }

                // The menu is made the first time it is asked for: most messages never are.
                property Menu copyMenu: null
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        if (!bubble.copyMenu)
                            bubble.copyMenu = copyMenuComponent.createObject(bubble) as Menu
                        bubble.copyMenu.popup()
                    }
                }
                // qmllint disable unqualified
                Component {
                    id: copyMenuComponent
                    Menu {
                        MenuItem {
                            objectName: "copyMessage"
                            text: qsTr("Копировать")
                            onTriggered: root.copyRequested(root.message.id)
                        }
                    }
                }
                // qmllint enable unqualified
            }

            // The marks draw their picture only when shown.
            SymbolImage {
                objectName: "sentTick"
                visible: root.sent
                symbol: root.sent ? "checkmark" : ""
                size: 10
                color: Theme.green
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolImage {
                objectName: "failedMark"
                visible: root.failed
                symbol: root.failed ? "exclamationmark.circle.fill" : ""
                size: 12
                color: Theme.red
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        // The close button of an error notice and the failure block of a failed message are
        // made only for such a message. Components a Loader makes are not bound to this file (Qt
        // 6.4's Loader refuses bound ones), so the tools cannot follow the ids they read; see
        // docs/development.md.
        // qmllint disable unqualified
        Loader {
            active: root.isError && !root.isUser
            visible: active
            sourceComponent: closeComponent
        }
        Component {
            id: closeComponent
            KitButton {
                id: closeButton
                objectName: "dismissErrorButton"
                implicitWidth: closeRow.implicitWidth + 20
                implicitHeight: closeRow.implicitHeight + 10
                Accessible.name: qsTr("Закрыть")
                background: Rectangle {
                    radius: height / 2
                    color: "transparent"
                    border.width: 1
                    border.color: SupportPalette.closeOutline
                }
                contentItem: Row {
                    id: closeRow
                    spacing: 4
                    leftPadding: 10
                    topPadding: 5
                    SymbolImage { symbol: "xmark.circle.fill"; size: 11; color: SupportPalette.closeRed; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: qsTr("Закрыть")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: SupportPalette.closeRed
                    }
                }
                onClicked: root.dismissError(root.message.id)
            }
        }

        Loader {
            active: root.failed
            visible: active
            anchors.right: parent.right
            sourceComponent: failureComponent
        }
        Component {
            id: failureComponent
            Column {
                objectName: "failureBlock"
                spacing: 6
                // Said with the message itself.
                Text {
                    anchors.right: parent.right
                    Accessible.ignored: true
                    text: "⚠️ " + root.stateWords
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme.red
                }
                KitButton {
                    id: retryButton
                    objectName: "retryButton"
                    anchors.right: parent.right
                    readonly property bool locked: root.countdown > 0
                    enabled: !locked
                    opacity: locked ? 0.5 : 1
                    implicitWidth: retryRow.implicitWidth + 20
                    implicitHeight: retryRow.implicitHeight + 12
                    Accessible.name: retryText.text
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                    background: Rectangle {
                        radius: height / 2
                        color: "transparent"
                        border.width: 1.5
                        border.color: retryButton.locked ? Theme.gray : Theme.red
                    }
                    contentItem: Row {
                        id: retryRow
                        spacing: 4
                        leftPadding: 10
                        topPadding: 6
                        SymbolImage { symbol: "arrow.clockwise"; size: 11; color: retryButton.locked ? Theme.gray : Theme.red; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            id: retryText
                            text: retryButton.locked ? qsTr("Подождите %1с").arg(root.countdown) : qsTr("Повторить")
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: retryButton.locked ? Theme.gray : Theme.red
                        }
                    }
                    onClicked: root.retry(root.message.id)
                }
            }
        }
        // qmllint enable unqualified

        Text {
            objectName: "timeLabel"
            anchors.right: root.isUser ? parent.right : undefined
            leftPadding: 4
            rightPadding: 4
            text: root.message.timeLabel
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: root.message.timeLabel
        }
    }
}
