pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Settings

// The About sheet: logo, name and version, and below a divider one of three blocks: the English
// feature list with the policy links (active mode), the company block, or two Russian sentences.
Item {
    id: about
    objectName: "aboutView"
    property SettingsController controller
    // Taken when the sheet comes on screen; later changes do not move it.
    property bool showCompany: false
    readonly property bool activeMode: controller ? controller.isActive : false
    readonly property color accent: Theme.hex("F9D22D")
    implicitHeight: 560

    Component.onCompleted: showCompany = controller ? controller.showsCompany : false

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        // Scrolled content stays below the sheet's handle.
        clip: true
        ScrollBar.vertical: KitScrollBar {}

        Column {
            id: column
            width: parent.width
            spacing: 32
            topPadding: 16

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 120; height: 120
                source: "qrc:/velmora/routing/icons/LogoRound.svg"
                sourceSize.width: 240
                sourceSize.height: 240
                fillMode: Image.PreserveAspectFit
                smooth: true
            }

            Column {
                width: parent.width
                spacing: 12
                Text { Accessible.name: text; anchors.horizontalCenter: parent.horizontalCenter; text: "Velmora"; font.pixelSize: 34; font.weight: Font.Bold; color: Theme.label }
                Text {
                    Accessible.name: text
                    objectName: "aboutVersion"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Версия ") + (about.controller ? about.controller.appVersion : "")
                    font.pixelSize: 17; color: Theme.secondaryLabel
                }
                Text {
                    Accessible.name: text
                    objectName: "aboutTagline"
                    visible: about.activeMode || !about.showCompany
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: about.activeMode ? "Secure & Private VPN" : qsTr("Просто. Быстро. Удобно.")
                    font.pixelSize: 15; font.italic: true; color: Theme.secondaryLabel
                }
                Column {
                    visible: !about.activeMode && about.showCompany
                    width: parent.width
                    spacing: 20
                    Rectangle { x: 60; width: parent.width - 120; height: 1; color: Theme.separator }
                    Text {
                        Accessible.name: text
                        x: 32; width: parent.width - 64
                        horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap
                        text: qsTr("Мы работаем в соответствии с применимым законодательством.")
                        font.pixelSize: 15; color: Theme.secondaryLabel
                    }
                }
            }

            Rectangle { x: 60; width: parent.width - 120; height: 1; color: Theme.separator }

            // Active mode: the feature list, the policy links and the legal notice.
            Column {
                objectName: "aboutFeatures"
                visible: about.activeMode
                x: 16; width: parent.width - 32
                spacing: 20
                Column {
                    x: 20; width: parent.width - 40
                    spacing: 16
                    Repeater {
                        model: [
                            ["lock.shield.fill", "Military-grade encryption", "256-bit AES encryption protects your data"],
                            ["eye.slash.fill", "No-logs policy", "We never track or store your activity"],
                            ["bolt.fill", "High-speed servers", "Optimized for streaming and browsing"],
                            ["globe", "Global network", "Servers in multiple locations"]
                        ]
                        delegate: Row {
                            id: feature
                            required property var modelData
                            spacing: 14
                            topPadding: 6; bottomPadding: 6
                            Item {
                                width: 32; height: 32
                                anchors.verticalCenter: parent.verticalCenter
                                SymbolImage { anchors.centerIn: parent; symbol: feature.modelData[0]; size: 22; color: about.accent }
                            }
                            Column {
                                spacing: 3
                                anchors.verticalCenter: parent.verticalCenter
                                Text { Accessible.name: text; text: feature.modelData[1]; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.label }
                                Text { Accessible.name: text; text: feature.modelData[2]; font.pixelSize: 13; color: Theme.secondaryLabel }
                            }
                        }
                    }
                }
                Rectangle { x: 60; width: parent.width - 120; height: 1; color: Theme.separator }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    topPadding: 8
                    Repeater {
                        model: [["hand.raised.fill", "Privacy Policy", "privacy"], ["doc.text.fill", "Terms of Service", "terms"]]
                        delegate: KitButton {
                            id: linkButton
                            required property var modelData
                            objectName: "aboutLink_" + modelData[2]
                            anchors.horizontalCenter: parent.horizontalCenter
                            contentItem: Row {
                                spacing: 6
                                SymbolImage { anchors.verticalCenter: parent.verticalCenter; symbol: linkButton.modelData[0]; size: 16; color: about.accent }
                                Text { text: linkButton.modelData[1]; font.pixelSize: 15; font.weight: Font.Medium; color: about.accent }
                            }
                            background: null
                            Accessible.name: modelData[1]
                            onClicked: about.controller.openSitePage(modelData[2])
                        }
                    }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    topPadding: 16
                    Text { Accessible.name: text; anchors.horizontalCenter: parent.horizontalCenter; text: "© Velmora Network"; font.pixelSize: 13; color: Theme.secondaryLabel }
                    Text { Accessible.name: text; anchors.horizontalCenter: parent.horizontalCenter; text: "All rights reserved."; font.pixelSize: 12; color: Theme.alpha(Theme.secondaryLabel, 0.7) }
                }
            }

            // The company block.
            Column {
                objectName: "aboutCompany"
                visible: !about.activeMode && about.showCompany
                x: 32; width: parent.width - 64
                spacing: 16
                Text { Accessible.name: text; width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: "Velmora Network"; font.pixelSize: 17; font.weight: Font.DemiBold; color: Theme.label }
                Text { Accessible.name: text; width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: qsTr("Адрес указан на сайте сервиса"); font.pixelSize: 15; color: Theme.secondaryLabel }
                Text { Accessible.name: text; width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: qsTr("Регистрационные данные — на сайте сервиса"); font.pixelSize: 15; color: Theme.secondaryLabel }
            }

            // Neither: two sentences.
            Column {
                objectName: "aboutPlain"
                visible: !about.activeMode && !about.showCompany
                x: 32; width: parent.width - 64
                spacing: 20
                Text { Accessible.name: text; width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; font.pixelSize: 16; color: Theme.label
                    text: qsTr("Максимальная простота использования и высокая скорость подключения — наши главные приоритеты.") }
                Text { Accessible.name: text; width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; font.pixelSize: 16; color: Theme.label
                    text: qsTr("Мы работаем в соответствии с применимым законодательством.") }
            }
        }
    }
    SheetCloseButton { anchors.right: parent.right; anchors.top: parent.top }
}
