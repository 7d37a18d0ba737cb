pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// The support tab's root: header, the card that opens the chat, and the FAQ.
Rectangle {
    id: root
    objectName: "supportView"
    property var centre: SupportCentre
    // True while the support tab is the active tab; becoming active reloads the list.
    property bool tabActive: true

    color: SupportPalette.page
    implicitWidth: 352
    implicitHeight: 627

    Component.onCompleted: centre.refreshOnAppear()
    onTabActiveChanged: if (tabActive) centre.refreshOnAppear()

    function scrollToTop() { scrollAnimation.restart() }
    Connections {
        target: root.centre
        ignoreUnknownSignals: true
        function onScrollToTopRequested() { root.scrollToTop() }
    }

    Flickable {
        id: scroll
        objectName: "supportScroll"
        anchors.fill: parent
        contentWidth: width
        // Room under the content for the floating tab bar, as the other tabs keep.
        contentHeight: content.implicitHeight + 120
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: KitScrollBar {}
        NumberAnimation { id: scrollAnimation; target: scroll; property: "contentY"; to: 0; duration: 300; easing.type: Easing.OutQuad }

        Column {
            id: content
            width: scroll.width

            MacSectionHeader {
                x: 16
                width: parent.width - 32
                topPadding: 12
                title: qsTr("Поддержка")
            }

            // The hero card.
            Item {
                width: parent.width
                height: hero.height + 24
                KitShadow {
                    anchors.fill: hero
                    source: hero
                    radius: 20
                    verticalOffset: 10
                    color: SupportPalette.cardShadow
                }
                Rectangle {
                    id: hero
                    objectName: "heroCard"
                    x: parent.width * 0.05
                    width: parent.width * 0.9
                    height: heroColumn.implicitHeight
                    radius: 16
                    color: SupportPalette.card

                    Column {
                        id: heroColumn
                        width: parent.width
                        spacing: 24
                        Item { width: 1; height: 1 }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 120
                            height: 120
                            radius: 60
                            color: SupportPalette.accent
                            SymbolImage {
                                anchors.centerIn: parent
                                symbol: "bubble.left.and.bubble.right.fill"
                                size: 56
                                color: SupportPalette.accentInk
                            }
                        }
                        Column {
                            width: parent.width
                            spacing: 12
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: qsTr("Центр поддержки")
                                textFormat: Text.PlainText
                                font.pixelSize: 28
                                font.weight: Font.Bold
                                color: Theme.label
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Text {
                                x: 20
                                width: parent.width - 40
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: qsTr("Быстрые ответы на любые вопросы от нашей службы поддержки")
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                color: Theme.secondaryLabel
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                        ProminentFillButton {
                            id: chatButton
                            objectName: "startChatButton"
                            anchors.horizontalCenter: parent.horizontalCenter
                            fill: SupportPalette.accent
                            cornerRadius: 16
                            leftPadding: 24 + 14
                            rightPadding: 24 + 14
                            topPadding: 4 + 10
                            bottomPadding: 4 + 10
                            text: qsTr("Начать чат")
                            Accessible.name: text
                            contentItem: Row {
                                spacing: 8
                                SymbolImage {
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "bubble.left.and.bubble.right.fill"
                                    size: 16
                                    color: SupportPalette.accentInk
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: chatButton.text
                                    textFormat: Text.PlainText
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: SupportPalette.accentInk
                                }
                            }
                            onClicked: root.centre.openChat()
                        }
                        Item { width: 1; height: 8 }
                    }
                }
            }

            // The FAQ.
            Column {
                objectName: "faqSection"
                visible: root.centre.showFAQ
                width: parent.width
                spacing: 16
                Text {
                    x: parent.width * 0.05
                    text: qsTr("Частые вопросы")
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.label
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Column {
                    x: parent.width * 0.05
                    width: parent.width * 0.9
                    spacing: 12
                    Repeater {
                        model: root.centre.faqItems
                        KitButton {
                            id: faqRow
                            required property var modelData
                            required property int index
                            objectName: "faqRow_" + index
                            width: parent.width
                            implicitHeight: Math.max(question.implicitHeight, 24) + 28
                            readonly property real focusRadius: 16
                            Accessible.name: modelData.question
                            background: Item {
                                KitShadow {
                                    anchors.fill: rowBackground
                                    source: rowBackground
                                    radius: 6
                                    verticalOffset: 3
                                    color: SupportPalette.rowShadow
                                }
                                Rectangle {
                                    id: rowBackground
                                    anchors.fill: parent
                                    radius: 16
                                    color: SupportPalette.card
                                    opacity: faqRow.down ? 0.8 : 1
                                }
                            }
                            contentItem: Item {
                                SymbolImage {
                                    id: faqIcon
                                    x: 16
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: faqRow.modelData.icon
                                    size: 20
                                    color: faqRow.modelData.iconColor
                                }
                                Text {
                                    id: question
                                    anchors.left: faqIcon.right
                                    anchors.leftMargin: 12
                                    anchors.right: chevron.left
                                    anchors.rightMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: faqRow.modelData.question
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 15
                                    font.weight: Font.Medium
                                    color: Theme.label
                                }
                                SymbolImage {
                                    id: chevron
                                    anchors.right: parent.right
                                    anchors.rightMargin: 16
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "chevron.right"
                                    size: 12
                                    color: Theme.secondaryLabel
                                    opacity: 0.5
                                }
                            }
                            onClicked: root.centre.selectFAQ(index)
                        }
                    }
                }
            }
        }
    }
}
