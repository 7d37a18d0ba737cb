import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Settings

// The settings tab: theme, the update state, the system block, tools, the version and About, the support logs and,
// when the server grants it, the network-profile editor. Each tool opens in a bottom sheet.
Rectangle {
    id: root
    objectName: "settingsView"
    property bool tabActive: true
    property var router: null
    // The login item (isEnabled, setEnabled(), refresh()) on a desktop without a tray, whose menu
    // would hold its switch: the system section shows the switch then; none shows none.
    property var loginItem: null
    property SettingsController controller: SettingsController {}
    // Where the other subsystems' screens are loaded from (by address, not by import).
    property url transferView: "qrc:/qt/qml/Velmora/Transfer/TransferSubscriptionView.qml"
    property url supportLogView: "qrc:/qt/qml/Velmora/Support/qml/SupportLogView.qml"
    readonly property bool hasTransferView: controller.hasView(transferView)
    readonly property bool hasSupportLogView: controller.hasView(supportLogView)

    color: Theme.groupedBackground
    implicitWidth: 352
    implicitHeight: 627

    Component.onCompleted: controller.handleAppear()
    onTabActiveChanged: {
        if (!tabActive)
            return
        controller.handleAppear()
        // The user may have changed it in the desktop's settings meanwhile.
        if (loginItem)
            loginItem.refresh()
    }
    // Handed over as the desktop's tray went: the switch shows the system's state as it comes.
    onLoginItemChanged: if (loginItem) loginItem.refresh()

    function scrollToTop() { scrollAnimation.restart() }
    Connections {
        target: root.controller
        function onScrollToTopRequested() { root.scrollToTop() }
    }

    Flickable {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 120
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: KitScrollBar {}
        NumberAnimation { id: scrollAnimation; target: scroll; property: "contentY"; to: 0; duration: 300; easing.type: Easing.OutQuad }

        Column {
            id: content
            x: 16
            width: scroll.width - 32
            spacing: 24
            topPadding: 12

            MacSectionHeader { objectName: "settingsTitle"; title: qsTr("Настройки"); bottomPadding: 0 }

            InsetGroupedSection {
                width: content.width
                header: qsTr("Оформление")
                ThemeTabBar { objectName: "themePicker"; height: 46 }
            }

            InsetGroupedSection {
                objectName: "updateSection"
                width: content.width
                visible: root.controller.updateSectionVisible
                header: qsTr("Обновление")
                WhatsAppRow {
                    objectName: "updateRow"
                    icon: "arrow.down.circle"; title: qsTr("Обновление"); value: root.controller.updateRowValue
                    showChevron: true; hasAction: true
                    onActivated: root.controller.handleUpdateRowTap()
                }
            }

            InsetGroupedSection {
                width: content.width
                header: qsTr("Система")
                footer: root.controller.keyInstalled ? null : keyMissingFooter

                WhatsAppRow {
                    objectName: "launchAtLoginRow"
                    visible: root.loginItem !== null
                    icon: "power.circle.fill"
                    title: qsTr("Запускать при входе в систему")
                    hasToggle: true
                    checked: root.loginItem !== null && root.loginItem.isEnabled
                    onToggled: on => root.loginItem.setEnabled(on)
                }

                Item {
                    objectName: "smartModeRow"
                    visible: root.controller.smartModeRowVisible
                    height: 44
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 14
                        Item {
                            width: 24; height: 24
                            anchors.verticalCenter: parent.verticalCenter
                            SymbolImage { anchors.centerIn: parent; symbol: "globe"; size: 20; color: Theme.secondaryLabel }
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text { text: qsTr("Умный режим"); font.pixelSize: 17; color: Theme.label }
                            Text { text: qsTr("Российские сервисы без VPN"); font.pixelSize: 12; color: Theme.secondaryLabel; Accessible.name: text }
                        }
                    }
                    SettingsSwitch {
                        objectName: "smartModeSwitch"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: !root.controller.smartModeCooldown
                        checked: root.controller.smartModeOn
                        Accessible.name: qsTr("Умный режим")
                        onToggled: {
                            root.controller.smartModeToggled(checked)
                            checked = Qt.binding(() => root.controller.smartModeOn)
                        }
                    }
                }
                WhatsAppRow {
                    objectName: "transferRow"
                    visible: root.controller.transferRowVisible && root.hasTransferView
                    icon: "arrow.left.arrow.right"; iconSize: 17
                    title: qsTr("Перенести подписку"); showChevron: true; hasAction: true
                    onActivated: root.controller.openPlainSheet("transfer")
                }
                WhatsAppRow {
                    objectName: "subscriptionRow"
                    visible: root.controller.subscriptionRowVisible && root.router !== null
                    icon: "creditcard"; iconSize: 18
                    title: qsTr("Управление подпиской"); showChevron: true; hasAction: true
                    // The shell shows the management screen pushed onto this tab by its route "service".
                    onActivated: {
                        root.controller.reportSubscriptionScreen()
                        root.router.push(root.router.activeTab, "service")
                    }
                }
                WhatsAppRow {
                    objectName: "copyIdRow"
                    icon: "doc.on.doc"; title: qsTr("Скопировать ID"); showChevron: true; hasAction: true
                    onActivated: root.controller.copyDeviceID()
                }
                WhatsAppRow {
                    objectName: "deviceIdRow"
                    icon: "iphone"; title: qsTr("ID устройства"); value: root.controller.deviceIDText
                    showChevron: true; hasAction: true
                    onActivated: root.controller.toggleDeviceIDDisplay()
                }
                ControlRow {
                    id: deleteRow
                    objectName: "deleteKeyRow"
                    height: 36
                    opacity: root.controller.keyInstalled ? 1 : 0.5
                    // Nothing to delete without a key, nor while it is being deleted.
                    enabled: root.controller.keyInstalled && !root.controller.isDeletingKey
                    activeFocusOnTab: enabled
                    readonly property real focusRadius: 10
                    Keys.onSpacePressed: root.controller.requestDeleteKey()
                    Keys.onReturnPressed: root.controller.requestDeleteKey()
                    Keys.onEnterPressed: root.controller.requestDeleteKey()
                    Accessible.role: Accessible.Button
                    Accessible.name: deleteTitle.text
                    Accessible.onPressAction: root.controller.requestDeleteKey()
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 14
                        Item {
                            width: 24; height: 24
                            anchors.verticalCenter: parent.verticalCenter
                            SymbolImage { anchors.centerIn: parent; symbol: "trash"; size: 18; color: Theme.secondaryLabel }
                        }
                        Text {
                            id: deleteTitle
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.controller.isDeletingKey ? qsTr("Удаление...") : qsTr("Удалить VPN ключ")
                            font.pixelSize: 17
                            color: Theme.label
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        SymbolImage {
                            visible: root.controller.keyInstalled
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "checkmark.circle.fill"; size: 16; color: Theme.green
                        }
                        SymbolImage {
                            visible: root.controller.keyInstalled && !root.controller.isDeletingKey
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.right"; size: 13; color: Theme.tertiaryLabel
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.controller.requestDeleteKey() }
                }
            }

            InsetGroupedSection {
                width: content.width
                header: qsTr("Дополнительно")
                WhatsAppRow {
                    objectName: "speedTestRow"
                    visible: root.controller.speedTestRowVisible
                    icon: "speedometer"; title: "Speed Test"; showChevron: true; hasAction: true
                    onActivated: root.controller.openPlainSheet("speedTest")
                }
                WhatsAppRow {
                    objectName: "shareRow"
                    visible: root.controller.shareRowVisible
                    icon: "person.2"; title: qsTr("Поделиться с другом"); showChevron: true; hasAction: true
                    onActivated: root.controller.openShareOptions()
                }
                WhatsAppRow {
                    objectName: "telegramRow"
                    visible: root.controller.telegramRowVisible
                    icon: "paperplane"; title: qsTr("Telegram канал"); showChevron: true; hasAction: true
                    onActivated: root.controller.openTelegramChannel()
                }
            }

            InsetGroupedSection {
                width: content.width
                header: qsTr("О приложении")
                WhatsAppRow { objectName: "versionRow"; icon: "app.badge"; title: qsTr("Версия"); value: root.controller.appVersion }
                WhatsAppRow {
                    objectName: "aboutRow"
                    icon: "info.circle"; title: qsTr("О приложении"); showChevron: true; hasAction: true
                    onActivated: root.controller.openPlainSheet("about")
                }
            }

            InsetGroupedSection {
                width: content.width
                visible: root.hasSupportLogView
                header: qsTr("Отладка")
                footer: logsFooter
                WhatsAppRow {
                    objectName: "logsRow"
                    icon: "doc.text"; title: qsTr("Логи для поддержки"); showChevron: true; hasAction: true
                    onActivated: root.controller.openPlainSheet("logs")
                }
            }

            InsetGroupedSection {
                width: content.width
                visible: root.controller.netProfileRowVisible
                WhatsAppRow {
                    objectName: "netProfileRow"
                    icon: "slider.horizontal.3"; title: qsTr("Параметры обфускации"); showChevron: true; hasAction: true
                    onActivated: root.controller.openNetProfileEditor()
                }
            }
        }
    }

    Component {
        id: keyMissingFooter
        Text {
            text: qsTr("VPN ключ не установлен. Включите VPN на главной странице для получения ключа.")
            font.pixelSize: 13; color: Theme.secondaryLabel; wrapMode: Text.Wrap
            Accessible.name: text
        }
    }
    Component {
        id: logsFooter
        Text { text: qsTr("Записи за 30 дней"); font.pixelSize: 13; color: Theme.secondaryLabel; Accessible.name: text }
    }

    GlassConfirmDialog {
        objectName: "deleteKeyConfirm"
        anchors.fill: parent
        z: 4
        isPresented: root.controller.showDeleteKeyConfirm
        title: qsTr("Удалить VPN ключ?")
        message: qsTr("Это действие удалит VPN конфигурацию. Вы сможете получить новый ключ на главной странице.")
        confirmTitle: qsTr("Удалить")
        cancelTitle: qsTr("Отмена")
        isDestructive: true
        onDismissed: root.controller.showDeleteKeyConfirm = false
        onConfirmed: root.controller.confirmDeleteKey()
    }

    SettingsSheet {
        name: "about"; controller: root.controller
        // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
        // so the tools cannot follow the ids they read; see docs/development.md.
        content: Component { AboutView { controller: root.controller } } // qmllint disable unqualified
    }
    SettingsSheet {
        name: "logs"; controller: root.controller; isFullHeight: true
        content: Component { Loader { active: root.hasSupportLogView; source: root.supportLogView } } // qmllint disable unqualified
    }
    SettingsSheet {
        name: "netProfile"; controller: root.controller; isFullHeight: true
        content: Component { NetProfileTuneView {} }
    }
    SettingsSheet {
        name: "shareOptions"; controller: root.controller; fitsContent: true
        // qmllint disable unqualified
        content: Component {
            ShareOptionsSheet {
                onQrCode: root.controller.chooseQRCode()
                onShareLink: root.controller.chooseShareLink()
            }
        }
        // qmllint enable unqualified
    }
    SettingsSheet {
        name: "qr"; controller: root.controller; isFullHeight: true
        content: Component { QRCodeDisplayView { downloadURL: root.controller.shareURL } } // qmllint disable unqualified
    }
    SettingsSheet {
        name: "transfer"; controller: root.controller; isFullHeight: true
        content: Component { Loader { active: root.hasTransferView; source: root.transferView } } // qmllint disable unqualified
    }
    SettingsSheet {
        name: "speedTest"; controller: root.controller; isFullHeight: true
        content: Component { SpeedTestView {} }
    }
}
