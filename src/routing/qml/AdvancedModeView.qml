pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Routing

// The explainer of Smart mode, shown in a bottom sheet: eight cards of constant texts and a
// button that hands over to support.
Item {
    id: root
    objectName: "advancedModeView"
    // Run when the support button is pressed; supplied by the opener.
    property var onSupportTap: null
    readonly property ModePalette palette: ModeTheme.palette(Theme.isDark)

    implicitWidth: 352
    implicitHeight: 627

    function supportTapped() {
        // Called through a local: the property holds a function only when the owner set one.
        const supportTap = root.onSupportTap
        if (typeof supportTap === "function") supportTap()
    }

    SheetPageHeader {
        id: header
        width: parent.width
        title: qsTr("Умный режим")
    }

    Flickable {
        id: flick
        objectName: "advancedModeScroll"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: sections.height + 16 + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: sections
            x: 20
            y: 16
            width: flick.width - 40
            spacing: 24

            // 1. Thanks and what changed.
            ExplainerCard {
                palette: root.palette
                Column {
                    width: parent.width
                    spacing: 28
                    Item {
                        width: parent.width
                        height: 200 + 20
                        // A 200-point circle of the accent in a radial gradient, blurred: centred
                        // on the logo, it reaches past the circle by the blur.
                        RadialGlow {
                            objectName: "logoGlow"
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 20 + 100 - height / 2
                            color: root.palette.explainerAccent
                            startRadius: 50
                            endRadius: 100
                            opacities: [0.3, 0.1, 0]
                            blur: 25
                        }
                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 20 + 40
                            width: 120
                            height: 120
                            sourceSize.width: 240
                            sourceSize.height: 240
                            source: ModesController.assetSource("LogoRound", root.palette.textPrimary)
                        }
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: badgeText.implicitWidth + 32
                        height: badgeText.implicitHeight + 12
                        radius: height / 2
                        color: root.palette.smartGreen
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: qsTr("✨ НОВИНКА — Запущено недавно")
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.Bold
                            color: root.palette.onGreen
                        }
                    }
                    ExplainerText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("Спасибо за доверие!")
                        font.pixelSize: 32
                        font.weight: Font.Bold
                        color: root.palette.textPrimary
                    }
                    ExplainerText {
                        width: parent.width
                        leftPadding: 10
                        rightPadding: 10
                        horizontalAlignment: Text.AlignHCenter
                        lineHeight: 1.3
                        text: qsTr("Вы оформили подписку и уже используете нашу новейшую технологию — Умный режим. Это не просто VPN, а интеллектуальная система, которую мы недавно разработали специально для вас.")
                        font.pixelSize: 16
                        color: root.palette.textSecondary
                    }
                    ExplainerTile {
                        palette: root.palette
                        width: parent.width
                        Column {
                            width: parent.width
                            spacing: 12
                            Row {
                                spacing: 10
                                SymbolImage {
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "lightbulb.fill"
                                    size: 18
                                    color: Theme.blue
                                }
                                ExplainerText {
                                    text: qsTr("💡 Что изменилось?")
                                    font.pixelSize: 17
                                    font.weight: Font.Bold
                                    color: root.palette.textPrimary
                                }
                            }
                            ExplainerText {
                                width: parent.width
                                lineHeight: 1.25
                                text: qsTr("Раньше пользователям приходилось выбирать: либо работают зарубежные сервисы, либо российские банки и госуслуги.")
                                font.pixelSize: 15
                                color: root.palette.textSecondary
                            }
                            ExplainerText {
                                width: parent.width
                                lineHeight: 1.25
                                text: qsTr("Мы создали технологию, которая решает эту проблему — Умный режим автоматически определяет, куда направить трафик.")
                                font.pixelSize: 15
                                font.weight: Font.Medium
                                color: root.palette.textPrimary
                            }
                        }
                    }
                }
            }

            // 2. How it routes.
            ExplainerCard {
                palette: root.palette
                Column {
                    width: parent.width
                    spacing: 20
                    ExplainerTitle { palette: root.palette; text: qsTr("Как работает Умный режим") }
                    ExplainerText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        lineHeight: 1.25
                        text: qsTr("Система анализирует каждый ваш запрос и мгновенно выбирает оптимальный маршрут")
                        font.pixelSize: 16
                        color: root.palette.textSecondary
                    }
                    Row {
                        width: parent.width
                        spacing: 16
                        Repeater {
                            model: [
                                { emoji: "🇷🇺", title: qsTr("Российские сервисы"), route: qsTr("→ Российский IP") },
                                { emoji: "🌍", title: qsTr("Зарубежные сервисы"), route: qsTr("→ Зарубежный IP") }
                            ]
                            delegate: ExplainerTile {
                                id: serviceTile
                                required property var modelData
                                palette: root.palette
                                width: (parent.width - 16) / 2
                                horizontalPadding: 8
                                verticalPadding: 20
                                Column {
                                    width: parent.width
                                    spacing: 14
                                    ExplainerText {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignHCenter
                                        text: serviceTile.modelData.emoji
                                        font.pixelSize: 48
                                    }
                                    ExplainerText {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignHCenter
                                        text: serviceTile.modelData.title
                                        font.pixelSize: 16
                                        font.weight: Font.DemiBold
                                        color: root.palette.textPrimary
                                    }
                                    Rectangle {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: Math.min(parent.width, routeText.implicitWidth + 24)
                                        height: routeText.implicitHeight + 12
                                        radius: height / 2
                                        color: Theme.alpha(root.palette.accent, 0.12)
                                        ExplainerText {
                                            id: routeText
                                            anchors.centerIn: parent
                                            text: serviceTile.modelData.route
                                            font.pixelSize: 13
                                            font.weight: Font.Medium
                                            color: root.palette.accent
                                        }
                                    }
                                }
                            }
                        }
                    }
                    ExplainerText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("⚡ Всё происходит автоматически")
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: root.palette.textPrimary
                    }
                }
            }

            // 3. What works now.
            ExplainerCard {
                palette: root.palette
                Column {
                    width: parent.width
                    spacing: 20
                    ExplainerTitle { palette: root.palette; text: qsTr("Что у вас теперь работает идеально") }
                    ExplainerText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("Конкретные примеры сервисов, доступных без ограничений")
                        font.pixelSize: 16
                        color: root.palette.textSecondary
                    }
                    Grid {
                        id: grid
                        objectName: "servicesGrid"
                        width: parent.width
                        columns: 3
                        columnSpacing: 10
                        rowSpacing: 12
                        Repeater {
                            model: [
                                ["rublesign.circle.fill", qsTr("Сбербанк")], ["creditcard.fill", qsTr("Тинькофф")],
                                ["building.columns.fill", qsTr("Госуслуги")], ["person.2.fill", qsTr("ВКонтакте")],
                                ["envelope.fill", "mail.ru"], ["magnifyingglass", qsTr("Яндекс")],
                                ["bag.fill", "Wildberries"], ["cart.fill", "Ozon"], ["film.fill", qsTr("Кинопоиск")],
                                ["airplane", "Aviasales"], ["train.side.front.car", qsTr("РЖД")],
                                ["person.crop.circle.badge.checkmark", "hh.ru"]
                            ]
                            delegate: ExplainerTile {
                                id: featureTile
                                required property var modelData
                                palette: root.palette
                                radius: 12
                                width: (grid.width - 20) / 3
                                horizontalPadding: 4
                                verticalPadding: 12
                                Column {
                                    width: parent.width
                                    spacing: 8
                                    Item {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: 20
                                        height: 20
                                        readonly property bool own: featureTile.modelData[0] === "magnifyingglass" || featureTile.modelData[0] === "airplane"
                                        SymbolImage {
                                            visible: !parent.own
                                            anchors.centerIn: parent
                                            symbol: parent.own ? "" : featureTile.modelData[0]
                                            size: 20
                                            color: root.palette.accent
                                        }
                                        Image {
                                            visible: parent.own
                                            anchors.fill: parent
                                            sourceSize.width: 40
                                            sourceSize.height: 40
                                            source: parent.own ? ModesController.assetSource(featureTile.modelData[0], root.palette.accent) : ""
                                        }
                                    }
                                    ExplainerText {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignHCenter
                                        wrapMode: Text.NoWrap
                                        fontSizeMode: Text.HorizontalFit
                                        minimumPixelSize: 10
                                        elide: Text.ElideRight
                                        text: featureTile.modelData[1]
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: root.palette.textSecondary
                                    }
                                }
                            }
                        }
                    }
                    ExplainerText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("+ YouTube, видео и международные соцсети через защищённый канал")
                        font.pixelSize: 14
                        color: root.palette.textSecondary
                    }
                }
            }

            // 4. Ordinary VPN against Smart mode.
            ExplainerCard {
                palette: root.palette
                Column {
                    width: parent.width
                    spacing: 20
                    ExplainerTitle { palette: root.palette; text: qsTr("Обычный VPN vs Умный режим") }
                    Rectangle {
                        id: comparisonTable
                        objectName: "comparisonTable"
                        // The two value columns; the first column takes the rest.
                        readonly property real valueWidth: 100
                        width: parent.width
                        height: table.height
                        radius: 16
                        color: root.palette.tile
                        clip: true
                        Column {
                            id: table
                            width: parent.width
                            Rectangle {
                                width: parent.width
                                height: headerRow.implicitHeight + 24
                                color: Theme.alpha(root.palette.accent, 0.12)
                                Row {
                                    id: headerRow
                                    x: 14
                                    y: 12
                                    width: parent.width - 28
                                    ExplainerText {
                                        objectName: "comparisonWhat"
                                        width: parent.width - 2 * comparisonTable.valueWidth
                                        text: qsTr("Что делаете")
                                        font.pixelSize: 14
                                        font.weight: Font.Bold
                                        color: root.palette.textPrimary
                                    }
                                    ExplainerText {
                                        objectName: "comparisonPlain"
                                        width: comparisonTable.valueWidth
                                        horizontalAlignment: Text.AlignHCenter
                                        text: qsTr("Обычный VPN")
                                        font.pixelSize: 13
                                        font.weight: Font.Bold
                                        color: root.palette.textPrimary
                                    }
                                    ExplainerText {
                                        objectName: "comparisonSmart"
                                        width: comparisonTable.valueWidth
                                        horizontalAlignment: Text.AlignHCenter
                                        text: qsTr("Умный режим")
                                        font.pixelSize: 13
                                        font.weight: Font.Bold
                                        color: root.palette.textPrimary
                                    }
                                }
                            }
                            Repeater {
                                id: comparisonRows
                                model: [
                                    [qsTr("Открываете банк"), qsTr("Может требовать подтверждение"), qsTr("Работает как обычно")],
                                    [qsTr("Заходите на Госуслуги"), qsTr("Не пускает с иностранного IP"), qsTr("Всё работает")],
                                    [qsTr("Используете ВКонтакте"), qsTr("Может быть медленнее"), qsTr("Как без VPN")],
                                    [qsTr("Покупаете на Wildberries"), qsTr("Может ограничивать заказы"), qsTr("Никаких проблем")],
                                    [qsTr("Едете за границу"), qsTr("Российские сервисы не работают"), qsTr("Всё работает везде")]
                                ]
                                delegate: Item {
                                    id: comparisonRow
                                    required property var modelData
                                    required property int index
                                    width: table.width
                                    height: cells.implicitHeight + 28
                                    Row {
                                        id: cells
                                        x: 14
                                        y: 14
                                        width: parent.width - 28
                                        ExplainerText {
                                            objectName: "comparisonWhat"
                                            width: parent.width - 2 * comparisonTable.valueWidth
                                            text: comparisonRow.modelData[0]
                                            font.pixelSize: 14
                                            font.weight: Font.DemiBold
                                            color: root.palette.textPrimary
                                        }
                                        ExplainerText {
                                            objectName: "comparisonPlain"
                                            width: comparisonTable.valueWidth
                                            horizontalAlignment: Text.AlignHCenter
                                            text: comparisonRow.modelData[1]
                                            font.pixelSize: 12
                                            font.weight: Font.Medium
                                            color: root.palette.textSecondary
                                        }
                                        ExplainerText {
                                            objectName: "comparisonSmart"
                                            width: comparisonTable.valueWidth
                                            horizontalAlignment: Text.AlignHCenter
                                            text: comparisonRow.modelData[2]
                                            font.pixelSize: 12
                                            font.weight: Font.Bold
                                            color: root.palette.smartGreen
                                        }
                                    }
                                    Rectangle {
                                        objectName: "comparisonDivider"
                                        visible: comparisonRow.index < comparisonRows.count - 1
                                        anchors.bottom: parent.bottom
                                        x: 14
                                        width: parent.width - 14
                                        height: 0.5
                                        color: root.palette.divider
                                    }
                                }
                            }
                        }
                    }
                }
            }

            ExplainerList {
                palette: root.palette
                title: qsTr("Реальные преимущества в жизни")
                items: [
                    [qsTr("🏦 Утренняя проверка счёта"), qsTr("Банковское приложение работает мгновенно, без запросов подтверждения. VPN включен, но банк видит российский IP.")],
                    [qsTr("📺 Вечерний отдых"), qsTr("Смотрите YouTube в высоком качестве. Трафик идёт через быстрый зарубежный сервер, никаких ограничений.")],
                    [qsTr("🛒 Онлайн-покупки"), qsTr("Заказываете на Wildberries или Ozon — сайты работают как обычно, заказы принимаются без проблем.")],
                    [qsTr("✈️ В командировке за границей"), qsTr("Все российские сервисы доступны из любой точки мира. Банки, почта, VK — всё работает так, будто вы дома.")],
                    [qsTr("💼 Работа с документами"), qsTr("Госуслуги, налоговая, электронная подпись — всё работает стабильно. Умный режим распознаёт государственные сервисы.")]
                ]
            }
            ExplainerList {
                palette: root.palette
                title: qsTr("Советы: как получить максимум")
                items: [
                    [qsTr("💡 Просто оставьте VPN включенным"), qsTr("Не нужно постоянно включать и выключать. Умный режим сам определит, что делать с каждым сайтом.")],
                    [qsTr("🔄 Смена сервера при необходимости"), qsTr("У вас 12 смен серверов в сутки. Если скорость упала — меняйте сервер прямо в приложении.")],
                    [qsTr("🌍 За границей всё так же просто"), qsTr("В поездках VPN работает автоматически — российские сервисы доступны, зарубежные тоже.")],
                    [qsTr("📱 Один VPN для всего"), qsTr("Не нужно использовать разные VPN для разных задач. Умный режим покрывает все потребности.")]
                ]
            }
            ExplainerList {
                palette: root.palette
                title: qsTr("Частые вопросы")
                centredTitle: false
                items: [
                    [qsTr("❓ Как Умный режим понимает, куда направлять трафик?"), qsTr("В системе есть база из тысяч российских доменов. Когда вы обращаетесь к российскому сервису, трафик автоматически идёт через российский IP.")],
                    [qsTr("❓ Это влияет на скорость?"), qsTr("Наоборот! Умный режим оптимизирует маршруты: российские сервисы работают на максимальной скорости, а зарубежные используют выделенные каналы.")],
                    [qsTr("❓ Нужно ли что-то настраивать?"), qsTr("Нет! Умный режим включен автоматически для всех платных подписчиков. Просто пользуйтесь VPN как обычно.")],
                    [qsTr("❓ Это безопасно?"), qsTr("Да, ваши данные защищены на всех маршрутах. Умный режим меняет только направление трафика, шифрование остаётся на высшем уровне.")],
                    [qsTr("❓ Работает ли это за границей?"), qsTr("Да! Это одно из главных преимуществ. За границей все российские сервисы будут доступны через Умный режим.")]
                ]
            }

            // 8. Support.
            ExplainerCard {
                palette: root.palette
                Column {
                    width: parent.width
                    spacing: 16
                    ExplainerTitle { palette: root.palette; text: qsTr("Остались вопросы?") }
                    ExplainerText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("Наша поддержка всегда на связи и готова помочь")
                        font.pixelSize: 16
                        color: root.palette.textSecondary
                    }
                    Rectangle {
                        id: supportButton
                        objectName: "supportButton"
                        width: parent.width
                        height: supportText.implicitHeight + 28
                        radius: 16
                        color: root.palette.explainerAccent
                        ExplainerText {
                            id: supportText
                            anchors.centerIn: parent
                            text: qsTr("Написать в поддержку")
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: root.palette.onExplainerAccent
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.supportTapped()
                        }
                        activeFocusOnTab: true
                        readonly property real focusRadius: 16
                        Keys.onSpacePressed: root.supportTapped()
                        Keys.onReturnPressed: root.supportTapped()
                        Keys.onEnterPressed: root.supportTapped()
                        Accessible.role: Accessible.Button
                        Accessible.name: supportText.text
                        Accessible.onPressAction: root.supportTapped()
                    }
                }
            }
        }
    }
}
