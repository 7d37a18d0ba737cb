import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// The third page: help is a chat inside the application. A short conversation with support
// plays in a miniature of the support tab.
OnboardingPageScaffold {
    id: root
    objectName: "onboardingSupportPage"
    property bool isActive: false

    title: "Если что — мы рядом"
    subtitle: "Напишите в чат прямо в приложении — ответим\nтам же. Без почты, тикетов и поиска контактов."

    MiniHomeFrame {
        width: root.width
        title: qsTr("Поддержка")
        activeTab: 2
        Accessible.ignored: true

        ChatDemo {
            id: chat
            objectName: "chatDemo"
            active: root.isActive
            reduceMotion: Theme.reduceMotion
            Component.onCompleted: start()
        }

        Item {
            width: parent.width
            height: 262
            clip: true

            Column {
                width: parent.width
                spacing: 0

                Row {
                    spacing: 10
                    Image {
                        width: 30
                        height: 30
                        sourceSize.width: 60
                        sourceSize.height: 60
                        source: "qrc:/qt/qml/Velmora/Onboarding/images/90.svg"
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7
                            height: 7
                            radius: 3.5
                            color: Theme.green
                        }
                        Text {
                            text: qsTr("Онлайн 24/7")
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: Theme.gray
                        }
                    }
                }
                Item { width: 1; height: 14 }
                DemoChatRow {
                    objectName: "chatQuestion"
                    width: parent.width
                    shown: true
                    fromUser: true
                    text: "Привет! VPN что-то притормаживает, что делать?"
                }
                Item { width: 1; height: 8 }
                Item {
                    width: parent.width
                    height: Math.max(typingRow.height, replyRow.height)
                    DemoChatRow {
                        id: typingRow
                        objectName: "chatTyping"
                        anchors.bottom: parent.bottom
                        width: parent.width
                        shown: chat.step === ChatDemo.Typing
                        typing: true
                        quickExit: true
                    }
                    DemoChatRow {
                        id: replyRow
                        objectName: "chatReply"
                        anchors.bottom: parent.bottom
                        width: parent.width
                        shown: chat.step >= ChatDemo.Reply
                        slide: false
                        animated: chat.animated
                        text: "Нажмите «Сменить сервер» на Главной — один клик, и вы уже на другом сервере 🙂"
                    }
                }
                Item { width: 1; height: 8 }
                DemoChatRow {
                    objectName: "chatThanks"
                    width: parent.width
                    shown: chat.step === ChatDemo.Thanks
                    fromUser: true
                    animated: chat.animated
                    text: "Помогло, спасибо!"
                }
            }
        }
    }
}
