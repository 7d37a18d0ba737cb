pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// A notice that needs the user: a symbol, a title, a message, an optional progress bar, up to two
// underlined text buttons and an optional close button, on a card of the notice's own colour.
// `banner` is a map from the model ("icon", "tint", "title", "message", "actionTitle",
// "secondaryTitle", "hasProgress", "progress", "closable").
Item {
    id: root
    objectName: "noticeBanner"
    property var banner: ({})
    signal action()
    signal secondaryAction()
    signal closed()

    readonly property color tint: banner.tint === "red" ? Theme.noticeRed : Theme.noticeOrange
    readonly property bool hasButtons: (banner.actionTitle || "").length > 0 || (banner.secondaryTitle || "").length > 0
    implicitHeight: card.height

    KitShadow {
        anchors.fill: card
        source: card
        radius: Theme.isDark ? 12 : 8
        verticalOffset: Theme.isDark ? 6 : 4
        color: Theme.alpha(Theme.black, Theme.isDark ? 0.5 : 0.08)
    }

    Rectangle {
        id: card
        width: parent.width
        height: column.implicitHeight + 32
        radius: 20
        color: root.tint

        Column {
            id: column
            x: 16; y: 16
            width: parent.width - 32
            spacing: 8

            Row {
                width: parent.width
                spacing: 12
                SymbolImage {
                    id: icon
                    symbol: root.banner.icon || ""
                    size: 24
                    color: Theme.white
                }
                Column {
                    width: parent.width - icon.width - 12 - (close.visible ? close.width + 12 : 0)
                    spacing: 4
                    Text {
                        objectName: "bannerTitle"
                        width: parent.width
                        text: root.banner.title || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: Theme.white
                        Accessible.name: text
                    }
                    Text {
                        objectName: "bannerMessage"
                        width: parent.width
                        text: root.banner.message || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: Theme.alpha(Theme.white, 0.8)
                        Accessible.name: text
                    }
                    Item {
                        objectName: "bannerProgress"
                        visible: root.banner.hasProgress === true
                        width: parent.width
                        height: 14
                        Rectangle {
                            y: 8
                            width: parent.width
                            height: 6
                            radius: 3
                            color: Theme.alpha(Theme.white, 0.32)
                        }
                        Rectangle {
                            objectName: "bannerProgressFill"
                            y: 8
                            width: parent.width * (root.banner.progress || 0)
                            height: 6
                            radius: 3
                            color: Theme.white
                        }
                    }
                }
                KitButton {
                    id: close
                    objectName: "bannerClose"
                    visible: root.banner.closable === true
                    text: qsTr("Закрыть")
                    implicitWidth: 20; implicitHeight: 20
                    contentItem: SymbolImage {
                        symbol: "xmark.circle.fill"
                        size: 20
                        color: Theme.alpha(Theme.white, 0.6)
                    }
                    onClicked: root.closed()
                }
            }

            // The buttons start under the text column; at 15 when both fit side by side, else at 14.
            Item {
                id: buttonRow
                visible: root.hasButtons
                width: parent.width
                height: buttons.implicitHeight
                readonly property real available: width - 24 - 12
                readonly property string first: root.banner.actionTitle || ""
                readonly property string second: root.banner.secondaryTitle || ""
                readonly property bool wide: firstWide.advanceWidth + secondWide.advanceWidth
                                             + (first.length > 0 && second.length > 0 ? 16 : 0) <= available
                TextMetrics { id: firstWide; text: buttonRow.first; font.pixelSize: 15; font.weight: Font.DemiBold }
                TextMetrics { id: secondWide; text: buttonRow.second; font.pixelSize: 15; font.weight: Font.DemiBold }
                Row {
                    id: buttons
                    x: 24 + 12
                    spacing: buttonRow.wide ? 16 : 12
                    Repeater {
                        model: [
                            { name: "bannerAction", title: root.banner.actionTitle || "" },
                            { name: "bannerSecondary", title: root.banner.secondaryTitle || "" }
                        ]
                        delegate: KitButton {
                            id: actionButton
                            required property var modelData
                            required property int index
                            objectName: modelData.name
                            visible: modelData.title.length > 0
                            text: modelData.title
                            contentItem: Text {
                                text: actionButton.text
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                font.pixelSize: buttonRow.wide ? 15 : 14
                                font.weight: Font.DemiBold
                                font.underline: true
                                color: Theme.white
                            }
                            onClicked: index === 0 ? root.action() : root.secondaryAction()
                        }
                    }
                }
            }
        }
    }
}
