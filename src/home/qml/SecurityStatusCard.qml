pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui

// The protection summary: a score out of 100 in a ring, a badge, four protection rows and a tip.
// Connected gives 100 and every row on; otherwise 35 and only the encryption row. A change of the
// connection while the card is shown counts the number to its new value in 16 steps over 0.8 s.
Item {
    id: card
    objectName: "securityCard"
    property bool isConnected: false
    property color accentColor: Theme.yellow

    property int privacyScore: 0
    property bool animateProgress: false
    // The count in progress: where it started, where it goes, and the step reached.
    property int countFrom: 0
    property int countTo: 0
    property int countStep: 16

    readonly property color ringColor: privacyScore >= 80 ? Theme.green
                                                          : privacyScore >= 50 ? accentColor : Theme.orange
    readonly property var rows: [
        { title: "Шифрование трафика", enabled: true },
        { title: "Скрытие IP-адреса", enabled: isConnected },
        { title: "Защита от трекеров", enabled: isConnected },
        { title: "Безопасный Wi-Fi", enabled: isConnected }
    ]

    implicitHeight: column.implicitHeight + 32

    Component.onCompleted: {
        privacyScore = isConnected ? 100 : 35
        countFrom = countTo = privacyScore
        animateProgress = true
    }
    onIsConnectedChanged: {
        countFrom = privacyScore
        countTo = isConnected ? 100 : 35
        countStep = 0
        privacyScore = countFrom
        counter.restart()
    }
    Timer {
        id: counter
        interval: 50
        repeat: true
        onTriggered: {
            card.countStep += 1
            card.privacyScore = card.countFrom + Math.trunc((card.countTo - card.countFrom) * card.countStep / 16)
            if (card.countStep >= 16) stop()
        }
    }

    KitShadow {
        anchors.fill: surface
        source: surface
        radius: 20
        verticalOffset: 10
        color: Theme.raisedCardShadow
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 16
        color: Theme.raisedCard
        border.width: 1
        border.color: card.isConnected ? Theme.alpha(Theme.green, 0.3) : "transparent"
    }

    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 16

        Row {
            width: parent.width
            spacing: 8
            Rectangle {
                width: 28; height: 28; radius: 14
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.alpha(Theme.gray, 0.1)
                Image {
                    anchors.centerIn: parent
                    width: 18; height: 18
                    sourceSize.width: 36
                    sourceSize.height: 36
                    source: "../icons/LogoRound.svg"
                    smooth: true
                }
            }
            // The title gives way to the badge: it wraps (and at worst elides) in the room left.
            Text {
                id: title
                objectName: "securityTitle"
                readonly property real room: parent.width - 28 - badge.width - 3 * parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(Math.ceil(titleWidth.advanceWidth), room))
                text: qsTr("Privacy Protection")
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: Theme.label
                Accessible.name: text
            }
            TextMetrics { id: titleWidth; text: title.text; font: title.font }
            Item { width: Math.max(0, title.room - title.width); height: 1 }
            Rectangle {
                id: badge
                objectName: "securityBadge"
                property string text: card.isConnected ? qsTr("Максимальная защита") : qsTr("Защита отключена")
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 20
                height: badgeText.implicitHeight + 8
                radius: height / 2
                color: Theme.alpha(card.isConnected ? Theme.green : Theme.orange, 0.15)
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: badge.text
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: card.isConnected ? Theme.green : Theme.orange
                }
            }
        }

        Row {
            spacing: 24
            Item {
                width: 80; height: 80
                Canvas {
                    id: ring
                    objectName: "securityRing"
                    anchors.fill: parent
                    readonly property real fraction: card.animateProgress ? card.privacyScore / 100 : 0
                    readonly property color track: Theme.alpha(Theme.gray, 0.2)
                    readonly property color fill: card.ringColor
                    onFractionChanged: requestPaint()
                    onTrackChanged: requestPaint()
                    onFillChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.lineWidth = 8
                        ctx.strokeStyle = track
                        ctx.beginPath()
                        ctx.arc(40, 40, 36, 0, 2 * Math.PI)
                        ctx.stroke()
                        if (fraction <= 0) return
                        const gradient = ctx.createLinearGradient(0, 0, 80, 80)
                        gradient.addColorStop(0, fill)
                        gradient.addColorStop(1, Qt.rgba(fill.r, fill.g, fill.b, 0.7))
                        ctx.strokeStyle = gradient
                        ctx.lineCap = "round"
                        ctx.beginPath()
                        ctx.arc(40, 40, 36, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
                        ctx.stroke()
                    }
                }
                Column {
                    anchors.centerIn: parent
                    Text {
                        objectName: "securityScore"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: String(card.privacyScore)
                        font.pixelSize: 24
                        font.weight: Font.Bold
                        color: Theme.label
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("из 100")
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: Theme.secondaryLabel
                    }
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: card.rows
                    delegate: Row {
                        id: check
                        required property var modelData
                        spacing: 8
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.title
                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: check.modelData.enabled ? "checkmark.circle.fill" : "circle"
                            size: 14
                            color: check.modelData.enabled ? Theme.green : Theme.alpha(Theme.gray, 0.5)
                        }
                        Text {
                            text: check.modelData.title
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: check.modelData.enabled ? Theme.label : Theme.secondaryLabel
                        }
                    }
                }
            }
        }

        Row {
            width: parent.width
            spacing: 8
            topPadding: 4
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "lightbulb.fill"
                size: 12
                color: card.accentColor
            }
            Text {
                objectName: "securityTip"
                width: parent.width - 20
                anchors.verticalCenter: parent.verticalCenter
                text: card.isConnected ? qsTr("Все ваши данные защищены 256-bit шифрованием")
                                       : qsTr("Включите VPN для максимальной защиты")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.secondaryLabel
            }
        }
    }
}
