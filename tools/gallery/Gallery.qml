import QtQuick
import Velmora.Ui

// Every kit component and every dialog and toast kind as a named scenario, laid out as the main
// window lays out its screens. Left and Right step through them; the window title names the one shown.
CanvasWindow {
    id: window
    title: "Velmora Gallery — " + current

    readonly property var scenarios: [
        "tabbar", "tabbar-drag", "sections", "sheet-medium", "sheet-large", "sheet-full",
        "pushed-header", "confirm-delete", "confirm-renewal",
        "dialog-badge", "dialog-tile", "dialog-hint", "dialog-destructive", "dialog-stacked", "dialog-working",
        "toast-success", "toast-error", "toast-warning", "toast-info", "toast-progress", "toast-undo"
    ]
    property string current: scenarios[0]
    // The harness that writes the pictures (present(name)), set by the program.
    property var driver

    function showScenario(name) { current = name }
    onCurrentChanged: if (driver) driver.present(current)
    onDriverChanged: if (driver) driver.present(current)

    readonly property var bases: ({
        "tabbar": tabScreen, "tabbar-drag": tabScreen, "sections": settingsScreen,
        "sheet-medium": sheetMedium, "sheet-large": sheetLarge, "sheet-full": sheetFull,
        "pushed-header": pushedScreen, "confirm-delete": confirmDelete, "confirm-renewal": confirmRenewal
    })

    Item {
        id: content
        anchors.fill: parent
        Loader {
            anchors.fill: parent
            sourceComponent: window.bases[window.current] || homeScreen
        }
    }

    Item {
        focus: true
        Keys.onLeftPressed: step(-1)
        Keys.onRightPressed: step(1)
        function step(by) {
            const i = window.scenarios.indexOf(window.current)
            window.current = window.scenarios[(i + by + window.scenarios.length) % window.scenarios.length]
        }
    }

    // A stand-in screen for the overlays to stand on: something colourful to frost.
    component HomeStandIn: Flickable {
        contentHeight: column.height
        Column {
            id: column
            x: 16
            width: parent.width - 32
            topPadding: 20
            spacing: 16
            MacSectionHeader { title: "Главная" }
            Rectangle {
                width: parent.width
                height: 150
                radius: 26
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.wallpaperStart }
                    GradientStop { position: 1; color: Theme.wallpaperEnd }
                }
                Column {
                    x: 20
                    y: 20
                    spacing: 6
                    Text { text: "Подключено"; color: "white"; font.pixelSize: 22; font.weight: Font.Bold }
                    Text { text: "Нидерланды · 38 мс"; color: Theme.alpha("white", 0.8); font.pixelSize: 15 }
                }
                ProminentFillButton {
                    x: 20
                    y: parent.height - height - 20
                    text: "Отключить"
                    fill: Theme.yellow
                    textColor: "black"
                }
            }
            InsetGroupedSection {
                width: parent.width
                header: "Сегодня"
                Text { text: "Передано 1,2 ГБ"; color: Theme.label; font.pixelSize: 15 }
                Text { text: "Время в сети 3 ч 12 мин"; color: Theme.label; font.pixelSize: 15 }
            }
        }
    }

    component TabBarStandIn: Item {
        property alias bar: bar
        anchors.fill: parent
        IGGlassCapsule {
            id: capsule
            visible: SheetPresence.isEmpty
            x: 6
            width: parent.width - 12
            y: parent.height - height - 24
            IGStyleTabBar {
                id: bar
                width: capsule.width - 8
                values: ["home", "modes", "support", "settings"]
                selection: "home"
                icon: v => ({ home: "house.fill", modes: "ic_tab_mode", support: "headphones", settings: "gearshape.fill" })[v]
                label: v => ({ home: "Главная", modes: "Режим", support: "Поддержка", settings: "Настройки" })[v]
            }
        }
    }

    Component { id: homeScreen; HomeStandIn {} }

    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    Component {
        id: tabScreen
        Item {
            HomeStandIn { anchors.fill: parent }
            TabBarStandIn {
                id: tabs
                // The pill mid-drag over the third tab.
                Binding { target: tabs.bar; property: "dragPillCenterX"; value: 190; when: window.current === "tabbar-drag" }
                Binding { target: tabs.bar; property: "hoverIndex"; value: 2; when: window.current === "tabbar-drag" }
            }
        }
    }
    // qmllint enable unqualified

    Component {
        id: settingsScreen
        Flickable {
            contentHeight: column.height
            Column {
                id: column
                x: 16
                width: parent.width - 32
                topPadding: 20
                spacing: 20
                MacSectionHeader { title: "Настройки" }
                InsetGroupedSection {
                    width: parent.width
                    header: "подключение"
                    Text { text: "Протокол"; color: Theme.label; font.pixelSize: 15 }
                    Text { text: "Запускать при входе в систему"; color: Theme.label; font.pixelSize: 15 }
                    Row {
                        spacing: 10
                        MaterialSpinner { width: 11; height: 11; lineWidth: 1.5; color: Theme.label; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "Проверяем сеть…"; color: Theme.secondaryLabel; font.pixelSize: 15 }
                    }
                }
                InsetGroupedSection {
                    width: parent.width
                    header: "Оформление"
                    footer: Component {
                        Text { text: "Тема меняется сразу во всём приложении."; color: Theme.secondaryLabel; font.pixelSize: 13; wrapMode: Text.Wrap }
                    }
                    Text { text: "Как в системе"; color: Theme.label; font.pixelSize: 15 }
                }
                ProminentFillButton { width: parent.width; text: "Получить новый ключ"; cornerRadius: 14 }
            }
        }
    }

    component SheetPage: Column {
        property string title: "Выбор сервера"
        property string doneTitle
        property var backAction: null
        width: parent ? parent.width : 352
        SheetPageHeader {
            width: parent.width
            title: parent.title
            doneTitle: parent.doneTitle
            backAction: parent.backAction
        }
        Item { width: 1; height: 8 }
        InsetGroupedSection {
            x: 16
            width: parent.width - 32
            header: "Рекомендуем"
            Text { text: "Нидерланды · Амстердам"; color: Theme.label; font.pixelSize: 15 }
            Text { text: "Германия · Франкфурт"; color: Theme.label; font.pixelSize: 15 }
            Text { text: "Финляндия · Хельсинки"; color: Theme.label; font.pixelSize: 15 }
        }
    }

    Component {
        id: sheetMedium
        Item {
            HomeStandIn { anchors.fill: parent }
            BottomSheet {
                anchors.fill: parent
                isPresented: true
                content: Component { SheetPage { backAction: function() {} } }
            }
        }
    }
    Component {
        id: sheetLarge
        Item {
            HomeStandIn { anchors.fill: parent }
            BottomSheet {
                anchors.fill: parent
                isPresented: true
                detent: "large"
                content: Component { SheetPage { title: "Исключения"; doneTitle: "Готово" } }
            }
        }
    }
    Component {
        id: sheetFull
        Item {
            HomeStandIn { anchors.fill: parent }
            BottomSheet {
                anchors.fill: parent
                isPresented: true
                isFullHeight: true
                detent: "full"   // a sheet up from the start keeps the initial detent
                content: Component {
                    Item {
                        SheetCloseButton { }
                        Column {
                            anchors.centerIn: parent
                            width: parent.width - 48
                            spacing: 12
                            Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; text: "Перенос подписки"; color: Theme.label; font.pixelSize: 22; font.weight: Font.Bold; wrapMode: Text.Wrap }
                            Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; text: "Отсканируйте код на новом устройстве, чтобы перенести подписку."; color: Theme.secondaryLabel; font.pixelSize: 15; wrapMode: Text.Wrap }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: pushedScreen
        Rectangle {
            color: Theme.groupedBackground
            Column {
                width: parent.width
                spacing: 14
                MacPushedHeader {
                    width: parent.width
                    title: "Поддержка"
                    subtitle: "Обычно отвечаем за 5 минут"
                    HeaderCircleButton { symbol: "doc.on.doc" }
                }
                ChatInlineButton {
                    x: 14
                    width: parent.width - 54
                    fill: Theme.yellow
                    foreground: Theme.ink
                    symbol: "creditcard.fill"
                    title: "Управление подпиской"
                    subtitle: "Продление, оплата и чеки"
                }
                ChatInlineButton {
                    x: 14
                    width: parent.width - 54
                    fill: Theme.cardSurface
                    foreground: Theme.label
                    symbol: "person.fill"
                    title: "Позвать оператора"
                    subtitle: "Живой человек ответит в чате"
                }
            }
        }
    }

    Component {
        id: confirmDelete
        Item {
            HomeStandIn { id: under; anchors.fill: parent }
            GlassConfirmDialog {
                isPresented: true
                backdropSource: under
                title: "Удалить VPN ключ?"
                message: "Это действие удалит VPN конфигурацию. Вы сможете получить новый ключ на главной странице."
                confirmTitle: "Удалить"
                isDestructive: true
            }
        }
    }
    Component {
        id: confirmRenewal
        Item {
            HomeStandIn { id: under; anchors.fill: parent }
            GlassConfirmDialog {
                isPresented: true
                backdropSource: under
                title: "Автоматическое продление"
                message: "После оплаты подписка будет продлеваться автоматически — доступ не прервётся, и вам не нужно платить вручную.\n\nОтключить автосписание можно в любой момент: «Настройки» → «Управление подпиской»."
                confirmTitle: "Продолжить"
                verticalButtons: true
                plainCancel: true
                icon: Component { SymbolImage { symbol: "arrow.clockwise"; size: 34; color: Theme.hex("F9D32D") } }
            }
        }
    }
}
