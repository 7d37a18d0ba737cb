import QtQuick
import Velmora.Ui
import Velmora.Updates

// The full-window update screen: the glyph, the headline and either the message with the update,
// web and skip buttons, or, while an update runs, the progress block. A failure shows its text in
// an error card above the update button, which is then the retry.
Rectangle {
    id: screen
    objectName: "forceUpdateScreen"
    property string title
    property string message
    property string buttonText
    property string hintText
    property string skipButtonText
    property bool hasSkip: false
    property string webLink
    // The updater's state, as the status object words it.
    property bool inProgress: UpdateStatus.inProgress
    property bool failed: UpdateStatus.failed
    property string failureMessage: UpdateStatus.failureMessage
    readonly property string webURL: UpdateStatus.webURL(webLink)

    signal updateClicked()
    signal skipClicked()
    signal webClicked(string url)

    color: Theme.isDark ? Theme.hex("000000") : Theme.groupedBackground

    // Nothing behind the screen can be reached.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    component WebButton: KitButton {
        objectName: "updateWebButton"
        height: 44
        text: qsTr("Скачать через сайт")
        Accessible.name: text
        background: Rectangle {
            radius: 12
            color: Theme.alpha(Theme.label, 0.06)
            border.width: 1
            border.color: Theme.alpha(Theme.label, 0.12)
        }
        contentItem: Item {
          Row {
            spacing: 8
            anchors.centerIn: parent
            SymbolImage {
                symbol: "globe"
                size: 15
                color: Theme.alpha(Theme.label, 0.85)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: qsTr("Скачать через сайт")
                font.pixelSize: 15
                font.weight: Font.Medium
                color: Theme.alpha(Theme.label, 0.85)
                anchors.verticalCenter: parent.verticalCenter
            }
          }
        }
    }

    Column {
        id: column
        width: parent.width
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        // The free space is shared between the spacer above the glyph and the one in the block.
        readonly property real fixedHeight: glyphBox.height + headline.height + 12 + hint.height + 40
                                            + (screen.inProgress ? progressPart.implicitHeight
                                                                 : readyPart.fixedHeight)
        readonly property real flexible: Math.max(0, (height - fixedHeight) / 2)

        Item { width: 1; height: column.flexible }

        Item {
            id: glyphBox
            width: parent.width
            height: glyph.height + 28
            UpdateGlyph {
                id: glyph
                size: 104
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }

        Text {
            id: headline
            objectName: "updateTitle"
            x: 40
            width: parent.width - 80
            text: screen.title
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.bold: true
            color: Theme.label
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 12 }

        // While an update runs.
        Column {
            id: progressPart
            visible: screen.inProgress
            width: parent.width
            height: visible ? implicitHeight + column.flexible : 0
            Item { width: 1; height: 28 }
            UpdateProgressBlock {
                x: 24
                width: parent.width - 48
            }
            Item { width: 1; height: screen.webURL !== "" ? 16 : 0 }
            Loader {
                active: screen.inProgress && screen.webURL !== ""
                x: 24
                width: parent.width - 48
                height: active ? 44 : 0
                // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
                // so the tools cannot follow the ids they read; see docs/development.md.
                // qmllint disable unqualified
                sourceComponent: WebButton {
                    onClicked: screen.webClicked(screen.webURL)
                }
                // qmllint enable unqualified
            }
        }

        // Ready for the user.
        Column {
            id: readyPart
            visible: !screen.inProgress
            width: parent.width
            height: visible ? fixedHeight + column.flexible : 0
            readonly property real fixedHeight: (messageText.visible ? messageText.height : 0)
                                                + (errorCard.visible ? errorCard.height + 14 : 0)
                                                + updateButton.height + 16
                                                + (screen.webURL !== "" ? 44 + 12 : 0)
                                                + (screen.hasSkip ? skipButton.height + 8 : 0)

            Text {
                id: messageText
                objectName: "updateMessage"
                visible: !screen.failed
                x: 40
                width: parent.width - 80
                text: screen.message
                textFormat: Text.PlainText
                font.pixelSize: 17
                color: Theme.secondaryLabel
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize * 1.2 + 4
            }
            Item { width: 1; height: column.flexible }

            Rectangle {
                id: errorCard
                objectName: "updateErrorCard"
                visible: screen.failed
                x: 24
                width: parent.width - 48
                height: errorRow.implicitHeight + 24
                radius: 14
                color: Theme.alpha(Theme.hex("FF5F56"), 0.12)
                border.width: 1
                border.color: Theme.alpha(Theme.hex("FF5F56"), 0.28)
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Ошибка обновления: ") + screen.failureMessage
                Row {
                    id: errorRow
                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 10
                    SymbolImage {
                        symbol: "exclamationmark.triangle.fill"
                        size: 15
                        color: Theme.hex("FF5F56")
                    }
                    Text {
                        objectName: "updateErrorText"
                        width: parent.width - 25
                        text: screen.failureMessage
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: Theme.alpha(Theme.label, 0.9)
                        wrapMode: Text.Wrap
                    }
                }
            }
            Item { width: 1; height: errorCard.visible ? 14 : 0 }

            Item {
                width: parent.width
                height: 54 + 16
                KitShadow {
                    anchors.fill: updateButton
                    source: updateButton
                    radius: 6
                    verticalOffset: 3
                    color: Theme.alpha(Theme.hex("000000"), 0.35)
                }
                KitButton {
                    id: updateButton
                    objectName: "updateButton"
                    x: 24
                    width: parent.width - 48
                    height: 54
                    text: screen.buttonText
                    onClicked: screen.updateClicked()
                    background: Rectangle {
                        radius: 14
                        gradient: Gradient {
                            GradientStop { position: 0; color: Theme.hex("FFDD2D") }
                            GradientStop { position: 1; color: Theme.hex("FFD600") }
                        }
                        opacity: updateButton.pressed ? 0.85 : 1
                    }
                    contentItem: Item {
                        Row {
                            spacing: 8
                            anchors.centerIn: parent
                            Text {
                                text: screen.buttonText
                                textFormat: Text.PlainText
                                font.pixelSize: 17
                                font.weight: Font.DemiBold
                                color: Theme.hex("000000")
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            SymbolImage {
                                symbol: "arrow.right.circle.fill"
                                size: 20
                                color: Theme.hex("000000")
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }

            Loader {
                active: !screen.inProgress && screen.webURL !== ""
                x: 24
                width: parent.width - 48
                height: active ? 44 : 0
                // qmllint disable unqualified
                sourceComponent: WebButton {
                    onClicked: screen.webClicked(screen.webURL)
                }
                // qmllint enable unqualified
            }
            Item { width: 1; height: screen.webURL !== "" ? 12 : 0 }

            KitButton {
                id: skipButton
                objectName: "updateSkipButton"
                visible: screen.hasSkip
                x: 24
                width: parent.width - 48
                height: visible ? 17 * 1.3 + 16 : 0
                text: screen.skipButtonText
                onClicked: screen.skipClicked()
                background: Item {}
                contentItem: Text {
                    text: screen.skipButtonText
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    font.weight: Font.Medium
                    color: Theme.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Item { width: 1; height: screen.hasSkip ? 8 : 0 }
        }

        Text {
            id: hint
            objectName: "updateHint"
            x: 40
            width: parent.width - 80
            text: screen.hintText
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.secondaryLabel
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
