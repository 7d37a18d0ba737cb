pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Home

// The full-height sheet shown before a connection the service asked to delay: a pulsing shield,
// the seconds left (the controller counts them), five staged security checks, a rotating tip and
// the advertising placeholder. "Отмена" closes it without connecting.
Rectangle {
    id: modal
    objectName: "delayModal"
    property int countdown: 15
    signal cancelled()

    // Milliseconds since the sheet appeared; the checks and the tip follow it.
    property int elapsed: 0
    readonly property color amber: Theme.yellow
    readonly property color cardFill: Theme.isDark ? Theme.alpha(Theme.white, 0.12) : Theme.white
    readonly property color cardBorder: Theme.alpha(Theme.gray, 0.2)
    readonly property var checks: [
        { icon: "network", title: qsTr("Проверка сетевого соединения") },
        { icon: "lock.shield", title: qsTr("Инициализация шифрования") },
        { icon: "server.rack", title: qsTr("Подключение к серверу") },
        { icon: "checkmark.shield", title: qsTr("Проверка безопасности") },
        { icon: "bolt.shield", title: qsTr("Активация защиты") }
    ]
    readonly property var tips: [
        { icon: "eye.slash.fill", title: qsTr("Скрытие IP-адреса"),
          description: qsTr("Ваш реальный IP-адрес будет скрыт от веб-сайтов и трекеров") },
        { icon: "lock.fill", title: qsTr("Шифрование трафика"),
          description: qsTr("Весь интернет-трафик защищён 256-битным шифрованием") },
        { icon: "wifi.slash", title: qsTr("Защита в публичных сетях"),
          description: qsTr("Безопасное подключение даже в открытых Wi-Fi сетях") },
        { icon: "hand.raised.fill", title: qsTr("Блокировка отслеживания"),
          description: qsTr("Защита от рекламных трекеров и аналитики") }
    ]
    readonly property int tipIndex: HomeLook.delayTipIndex(elapsed)
    readonly property bool finishing: countdown <= 0

    color: Theme.groupedBackground
    // Nothing under the sheet takes a press or a turn of the wheel, also where its list can
    // scroll no further.
    MouseArea {
        anchors.fill: parent
        onWheel: wheel => wheel.accepted = true
    }

    // A full-height sheet: while it is up the tab bar hides, as under every other sheet, so that
    // it covers none of the checks and tips. Modal: the keyboard stays in it and Escape cancels.
    readonly property string presenceID: SheetPresence.newID()
    onVisibleChanged: {
        elapsed = 0
        // Shown again (the loader keeps it), it begins at its top.
        if (visible)
            list.contentY = list.originY
        FocusNavigator.setModal(modal, visible)
        SheetPresence.set(presenceID, visible)
    }
    Component.onCompleted: {
        if (!visible) return
        FocusNavigator.setModal(modal, true)
        SheetPresence.set(presenceID, true)
    }
    Component.onDestruction: {
        FocusNavigator.setModal(modal, false)
        SheetPresence.set(presenceID, false)
    }
    Connections {
        target: FocusNavigator
        function onEscapePressed(layer) { if (layer === modal) modal.cancelled() }
    }
    Timer {
        running: modal.visible
        interval: 100
        repeat: true
        onTriggered: modal.elapsed += interval
    }

    Flickable {
        id: list
        anchors.fill: parent
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: 24
            Item { width: 1; height: 30 - column.spacing }

            // The emblem: three rings that breathe with the count, the amber disc and the shield.
            Item {
                width: 200; height: 200 + 8
                anchors.horizontalCenter: parent.horizontalCenter
                Repeater {
                    model: 3
                    delegate: Rectangle {
                        id: ring
                        required property int index
                        anchors.centerIn: parent
                        anchors.verticalCenterOffset: -4
                        width: 140 + 30 * index
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.alpha(modal.amber, 0.15 - 0.04 * index)
                        scale: modal.countdown % 2 === 1 ? 1.05 : 1.0
                        Behavior on scale {
                            enabled: !Theme.reduceMotion
                            SequentialAnimation {
                                PauseAnimation { duration: 200 * ring.index }
                                NumberAnimation { duration: 1000; easing.type: Easing.InOutQuad }
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: -4
                    width: 100; height: 100; radius: 50
                    gradient: Gradient {
                        orientation: Gradient.Vertical
                        GradientStop { position: 0; color: modal.amber }
                        GradientStop { position: 1; color: Theme.deepAmber }
                    }
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "shield.checkered"
                        size: 44
                        color: Theme.black
                    }
                }
            }

            Text {
                x: 32
                width: parent.width - 64
                text: qsTr("Подготовка защищённого соединения")
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 22
                font.weight: Font.Bold
                color: Theme.label
                Accessible.name: text
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                MaterialSpinner {
                    width: 16; height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    color: modal.amber
                    lineWidth: 2
                }
                Text {
                    objectName: "delayCountdown"
                    text: qsTr("Осталось ") + Math.max(0, modal.countdown) + qsTr(" сек.")
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: Theme.secondaryLabel
                    Accessible.name: text
                }
            }

            // The staged checks.
            Rectangle {
                x: 20
                width: parent.width - 40
                height: checkColumn.implicitHeight
                radius: 16
                color: modal.cardFill
                border.color: modal.cardBorder
                border.width: 1
                Column {
                    id: checkColumn
                    width: parent.width
                    Repeater {
                        model: modal.checks
                        delegate: Column {
                            id: row
                            required property var modelData
                            required property int index
                            // 0 pending, 1 checking, 2 completed
                            readonly property int status: modal.finishing ? 2 : HomeLook.delayCheckStatus(index, modal.elapsed)
                            objectName: "delayCheck" + index
                            width: checkColumn.width
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.title
                            Row {
                                x: 16
                                width: parent.width - 32
                                height: 28 + 28
                                spacing: 14
                                SymbolImage {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 28; height: 28
                                    symbol: row.modelData.icon
                                    size: 22
                                    color: row.status === 0 ? Theme.gray : row.status === 1 ? modal.amber : Theme.green
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 28 - 18 - 28
                                    text: row.modelData.title
                                    elide: Text.ElideRight
                                    font.pixelSize: 15
                                    font.weight: Font.Medium
                                    color: row.status === 0 ? Theme.secondaryLabel : Theme.label
                                }
                                Item {
                                    width: 18; height: 18
                                    anchors.verticalCenter: parent.verticalCenter
                                    SymbolImage {
                                        anchors.fill: parent
                                        visible: row.status !== 1
                                        symbol: row.status === 2 ? "checkmark.circle.fill" : "circle"
                                        size: 18
                                        color: row.status === 2 ? Theme.green : Theme.alpha(Theme.gray, 0.4)
                                    }
                                    MaterialSpinner {
                                        anchors.fill: parent
                                        anchors.margins: 2
                                        visible: row.status === 1
                                        color: modal.amber
                                        lineWidth: 2
                                    }
                                }
                            }
                            Rectangle {
                                visible: row.index < modal.checks.length - 1
                                x: 58
                                width: parent.width - 58
                                height: 1
                                color: Theme.separator
                            }
                        }
                    }
                }
            }

            // The rotating tip.
            Rectangle {
                x: 20
                width: parent.width - 40
                height: tipColumn.implicitHeight + 32
                radius: 16
                color: modal.cardFill
                border.color: Theme.alpha(modal.amber, 0.3)
                border.width: 1
                Column {
                    id: tipColumn
                    x: 16; y: 16
                    width: parent.width - 32
                    spacing: 12
                    Row {
                        spacing: 8
                        SymbolImage { symbol: "lightbulb.fill"; size: 14; color: modal.amber }
                        Text {
                            text: qsTr("Знаете ли вы?")
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Theme.secondaryLabel
                        }
                    }
                    Row {
                        id: tipRow
                        objectName: "delayTip"
                        width: parent.width
                        spacing: 14
                        property int shown: modal.tipIndex
                        Behavior on shown {
                            enabled: !Theme.reduceMotion
                            SequentialAnimation {
                                NumberAnimation { target: tipRow; property: "opacity"; to: 0; duration: 300; easing.type: Easing.OutQuad }
                                PropertyAction {}
                                NumberAnimation { target: tipRow; property: "opacity"; to: 1; duration: 300; easing.type: Easing.InQuad }
                            }
                        }
                        Item {
                            width: 44; height: 44
                            SymbolImage {
                                anchors.centerIn: parent
                                symbol: modal.tips[tipRow.shown].icon
                                size: 28
                                color: modal.amber
                            }
                        }
                        Column {
                            width: parent.width - 58
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            Text {
                                objectName: "delayTipTitle"
                                width: parent.width
                                text: modal.tips[tipRow.shown].title
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: Theme.label
                            }
                            Text {
                                width: parent.width
                                text: modal.tips[tipRow.shown].description
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                color: Theme.secondaryLabel
                            }
                        }
                    }
                }
            }

            // The advertising placeholder.
            Rectangle {
                x: 20
                width: parent.width - 40
                height: adColumn.implicitHeight + 32
                radius: 16
                color: modal.cardFill
                border.color: modal.cardBorder
                border.width: 1
                Column {
                    id: adColumn
                    x: 16; y: 16
                    width: parent.width - 32
                    spacing: 12
                    Row {
                        spacing: 8
                        SymbolImage { symbol: "megaphone.fill"; size: 14; color: modal.amber }
                        Text {
                            text: qsTr("Реклама")
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Theme.secondaryLabel
                        }
                    }
                    Rectangle {
                        width: parent.width
                        height: 80
                        radius: 12
                        color: Theme.isDark ? Theme.alpha(Theme.white, 0.08) : Theme.alpha(Theme.gray, 0.1)
                        Column {
                            anchors.centerIn: parent
                            spacing: 6
                            SymbolImage {
                                anchors.horizontalCenter: parent.horizontalCenter
                                symbol: "rectangle.on.rectangle.angled"
                                size: 24
                                color: Theme.alpha(Theme.secondaryLabel, 0.5)
                            }
                            Text {
                                text: qsTr("Скоро здесь появится реклама")
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: Theme.alpha(Theme.secondaryLabel, 0.7)
                            }
                        }
                    }
                }
            }

            Item { width: 1; height: 16 - column.spacing }

            KitButton {
                id: cancelButton
                objectName: "delayClose"
                x: 20
                width: parent.width - 40
                text: qsTr("Отмена")
                topPadding: 16; bottomPadding: 16
                background: Rectangle {
                    radius: 14
                    color: Theme.isDark ? Theme.cancelFill : Theme.incomingBubble
                }
                contentItem: Text {
                    text: cancelButton.text
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                onClicked: modal.cancelled()
            }
            // The last step stays above the tab bar.
            Item { width: 1; height: Theme.tabBarRoom - column.spacing }
        }
    }
}
