import QtQuick
import Velmora.Ui
import Velmora.Transfer

// The sheet that leads this application's users to the service's new application in three
// steps: install it, copy this device's ID, give it the confirmation code.
Rectangle {
    id: root
    objectName: "appMigrationView"
    property AppMigrationModel model: AppMigrationModel {}
    readonly property var m: model

    color: Theme.isDark ? Theme.hex("171717") : Theme.groupedBackground
    implicitWidth: 352
    implicitHeight: 627

    component StepCard: Rectangle {
        id: card
        property int number
        property bool done
        property string title
        default property alias content: body.data
        width: parent ? parent.width : 300
        height: cardColumn.height + 32
        radius: 18
        color: Theme.raisedCard
        Column {
            id: cardColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12
            Row {
                spacing: 10
                Item {
                    width: 28
                    height: 28
                    Rectangle {
                        visible: !card.done
                        anchors.fill: parent
                        radius: 14
                        color: Theme.isDark ? Theme.yellow : Theme.black
                        Text {
                            anchors.centerIn: parent
                            text: card.number
                            font.pixelSize: 15
                            font.bold: true
                            color: Theme.onAccent
                        }
                    }
                    SymbolImage {
                        visible: card.done
                        anchors.centerIn: parent
                        symbol: "checkmark.circle.fill"
                        size: 26
                        color: Theme.successGreen
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: cardColumn.width - 38
                    text: card.title
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Theme.label
                    Accessible.name: text
                }
            }
            Column {
                id: body
                width: parent.width
                spacing: 8
            }
        }
    }

    component CopyCapsule: Rectangle {
        id: capsule
        property bool copied
        implicitWidth: capsuleRow.implicitWidth + 20
        implicitHeight: capsuleRow.implicitHeight + 12
        radius: height / 2
        color: copied ? Theme.alpha(Theme.successGreen, 0.15) : Theme.alpha(Theme.yellow, Theme.isDark ? 0.28 : 0.35)
        Row {
            id: capsuleRow
            anchors.centerIn: parent
            spacing: 4
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: capsule.copied ? "checkmark" : "doc.on.doc"
                size: 12
                color: capsule.copied ? Theme.successGreen : Theme.label
            }
            Text {
                text: capsule.copied ? qsTr("Скопировано") : qsTr("Копировать")
                font.pixelSize: 12
                font.weight: Font.Medium
                color: capsule.copied ? Theme.successGreen : Theme.label
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: parent.width
            Item { width: 1; height: 28 }
            TransferIllustration {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 68
            }
            Item { width: 1; height: 18 }
            Text {
                id: migrationTitle
                objectName: "migrationTitle"
                // Balanced: as many lines as the full width needs, each about as long, so that no
                // word is left alone on the last line.
                readonly property real fullWidth: parent.width - 48
                readonly property int lines: Math.max(1, Math.ceil(titleMetrics.advanceWidth / Math.max(1, fullWidth)))
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(fullWidth, Math.ceil(titleMetrics.advanceWidth / lines) + 2 * font.pixelSize)
                text: root.m.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 23
                font.weight: Font.Bold
                color: Theme.label
                Accessible.role: Accessible.Heading
                Accessible.name: text
                TextMetrics {
                    id: titleMetrics
                    font: migrationTitle.font
                    text: migrationTitle.text
                }
            }
            Item { width: 1; height: 8 }
            Text {
                x: 28
                width: parent.width - 56
                text: root.m.subtitle
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                lineHeight: 1.12
                font.pixelSize: 15
                color: Theme.secondaryLabel
                Accessible.name: text
            }
            Item { width: 1; height: 24 }
            Column {
                x: 20
                width: parent.width - 40
                spacing: 14

                StepCard {
                    number: 1
                    done: root.m.installTapped
                    title: root.m.step1Title
                    ProminentFillButton {
                        objectName: "migrationInstallButton"
                        width: parent.width
                        text: root.m.installButtonText
                        cornerRadius: 12
                        fill: Theme.isDark ? Theme.yellow : Theme.black
                        textColor: Theme.onAccent
                        topPadding: 13
                        bottomPadding: 13
                        onClicked: root.m.openNewApp()
                    }
                }
                StepCard {
                    number: 2
                    done: root.m.idCopied
                    title: root.m.step2Title
                    KitButton {
                        objectName: "migrationDeviceID"
                        width: parent.width
                        text: qsTr("Скопировать ID")
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 12
                        bottomPadding: 12
                        background: Rectangle {
                            radius: 12
                            color: Theme.isDark ? Theme.hex("3B3B3B") : Theme.gray6
                        }
                        contentItem: Row {
                            spacing: 12
                            Text {
                                width: parent.width - 12 - idCapsule.width
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.m.deviceID
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                font.family: "monospace"
                                font.pixelSize: 12
                                color: Theme.label
                            }
                            CopyCapsule {
                                id: idCapsule
                                anchors.verticalCenter: parent.verticalCenter
                                copied: root.m.idJustCopied
                            }
                        }
                        onClicked: root.m.copyDeviceID()
                    }
                    Text {
                        width: parent.width
                        text: root.m.idCaption
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: Theme.secondaryLabel
                    }
                }
                StepCard {
                    number: 3
                    done: root.m.codeCopied
                    title: root.m.step3Title
                    // A code: tap copies it.
                    KitButton {
                        objectName: "migrationCode"
                        visible: root.m.codeState === "code"
                        width: parent.width
                        text: qsTr("Скопировать код")
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 10
                        bottomPadding: 10
                        background: Rectangle {
                            radius: 12
                            color: Theme.isDark ? Theme.hex("3B3B3B") : Theme.gray6
                        }
                        contentItem: Row {
                            spacing: 12
                            Text {
                                objectName: "migrationCodeText"
                                width: parent.width - 12 - codeCapsule.width
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.m.shownCode
                                textFormat: Text.PlainText
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 16
                                font.family: "monospace"
                                font.pixelSize: 26
                                font.bold: true
                                font.letterSpacing: 5
                                color: Theme.label
                            }
                            CopyCapsule {
                                id: codeCapsule
                                anchors.verticalCenter: parent.verticalCenter
                                copied: root.m.codeJustCopied
                            }
                        }
                        onClicked: root.m.copyCode()
                    }
                    Text {
                        visible: root.m.codeState === "code"
                        width: parent.width
                        text: root.m.codeCaption
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: Theme.secondaryLabel
                    }
                    Row {
                        visible: root.m.codeState === "fetching"
                        spacing: 10
                        topPadding: 10
                        bottomPadding: 10
                        MaterialSpinner {
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            color: Theme.secondaryLabel
                        }
                        Text {
                            text: qsTr("Запрашиваем код…")
                            font.pixelSize: 14
                            color: Theme.secondaryLabel
                        }
                    }
                    ProminentFillButton {
                        objectName: "migrationFetchButton"
                        visible: root.m.codeState === "fetch"
                        width: parent.width
                        text: root.m.fetchButtonText
                        cornerRadius: 12
                        fill: Theme.isDark ? Theme.yellow : Theme.black
                        textColor: Theme.onAccent
                        topPadding: 12
                        bottomPadding: 12
                        onClicked: root.m.fetchCode()
                    }
                    Text {
                        visible: root.m.codeState === "fetch"
                        width: parent.width
                        text: root.m.fetchCaption
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: Theme.secondaryLabel
                    }
                    Text {
                        objectName: "migrationCodeHint"
                        visible: root.m.codeState === "hint"
                        width: parent.width
                        text: root.m.codeHint
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: Theme.secondaryLabel
                    }
                }
            }
            Item { width: 1; height: 20 }
            KitButton {
                id: laterButton
                objectName: "migrationLaterButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.m.dismissText
                leftPadding: 24
                rightPadding: 24
                topPadding: 10
                bottomPadding: 10
                contentItem: Text {
                    text: laterButton.text
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: Theme.secondaryLabel
                }
                onClicked: {
                    root.m.remindLater()
                    BottomSheetEnvironment.dismiss(root)
                }
            }
            Item { width: 1; height: 32 }
        }
    }
    SheetCloseButton {
        anchors.top: parent.top
        anchors.right: parent.right
    }
}
