pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// The second page: Smart mode sends Russian sites and banks directly and the rest through the
// VPN. Six service chips fly from the Smart-mode pill into their lanes.
OnboardingPageScaffold {
    id: root
    objectName: "onboardingSmartPage"
    property bool isActive: false

    title: "VPN включён — банки\nработают"
    subtitle: "Российские сайты и банки открываются как\nобычно, остальное идёт через VPN. Умный\nрежим уже включён — настраивать ничего не\nнужно."

    MiniHomeFrame {
        width: root.width
        title: qsTr("Режим")
        activeTab: 1
        Accessible.ignored: true

        SorterDemo {
            id: sorter
            objectName: "sorterDemo"
            active: root.isActive
            reduceMotion: Theme.reduceMotion
            onLaunched: pillPulse.restart()
            Component.onCompleted: start()
        }

        Item {
            id: stage
            width: parent.width
            height: 260
            readonly property real laneWidth: (width - 12) / 2

            Repeater {
                model: 2
                Rectangle {
                    required property int index
                    x: index * (stage.laneWidth + 12)
                    y: 58
                    width: stage.laneWidth
                    height: 202
                    radius: 16
                    color: Theme.alpha(Theme.onbDivider, 0.7)
                }
            }

            // The Smart-mode pill.
            Rectangle {
                id: pill
                anchors.horizontalCenter: parent.horizontalCenter
                width: pillRow.width + 32
                height: 40
                radius: 20
                color: Theme.onbCtaFill
                SequentialAnimation {
                    id: pillPulse
                    NumberAnimation { target: pill; property: "scale"; to: 0.96; duration: 88; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: pill; property: "scale"; to: 1; duration: 88; easing.type: Easing.InOutQuad }
                }
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 8
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "arrow.triangle.branch"
                        size: 14
                        color: Theme.onbCtaText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Умный режим")
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Theme.onbCtaText
                    }
                }
            }

            Repeater {
                model: [{ symbol: "bolt.fill", text: qsTr("Напрямую"), tint: Theme.green },
                        { symbol: "globe", text: qsTr("Через VPN"), tint: Theme.blue }]
                Item {
                    id: demoRow
                    required property var modelData
                    required property int index
                    x: index * (stage.laneWidth + 12)
                    y: 70
                    width: stage.laneWidth
                    height: header.height
                    Row {
                        id: header
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6
                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: demoRow.modelData.symbol
                            size: 13
                            color: demoRow.modelData.tint
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: demoRow.modelData.text
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Theme.onbTextSecondary
                        }
                    }
                }
            }

            // The chips, moved only by their flight.
            Repeater {
                model: sorter.items
                Rectangle {
                    id: chip
                    required property var modelData
                    required property int index
                    objectName: "sorterChip" + index
                    property real t: sorter.flights[index]
                    Behavior on t { enabled: sorter.animated; NumberAnimation { duration: 700 } }
                    property real vanish: sorter.vanish
                    Behavior on vanish {
                        enabled: sorter.animated
                        NumberAnimation { duration: 560; easing.type: Easing.Bezier; easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0] }
                    }
                    readonly property real fromX: (stage.width - stage.laneWidth) / 2
                    readonly property real toX: modelData.direct ? 0 : stage.laneWidth + 12
                    readonly property real toY: 112 + 46 * modelData.row
                    x: OnbMath.chipX(t, fromX, toX)
                    y: OnbMath.chipY(t, 0, toY)
                    scale: OnbMath.chipScale(t)
                    opacity: OnbMath.chipOpacity(t, vanish, index)
                    width: stage.laneWidth
                    height: 38
                    radius: 12
                    color: Theme.cardSurface

                    Row {
                        x: 9
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Rectangle {
                            width: 20
                            height: 20
                            radius: chip.modelData.square ? 5 : 10
                            color: Theme.hex(chip.modelData.badge)
                            SymbolImage {
                                visible: chip.modelData.template
                                anchors.centerIn: parent
                                symbol: chip.modelData.template ? chip.modelData.glyph : ""
                                size: chip.modelData.glyphSize
                                color: Theme.white
                            }
                            Image {
                                visible: !chip.modelData.template && chip.modelData.glyph !== "sber"
                                anchors.centerIn: parent
                                width: 13
                                height: 13
                                sourceSize.width: 26
                                sourceSize.height: 26
                                source: visible ? "qrc:/qt/qml/Velmora/Onboarding/images/" + chip.modelData.glyph + ".svg" : ""
                            }
                            // The bank's mark: a ring open at the upper right and a check.
                            Canvas {
                                visible: chip.modelData.glyph === "sber"
                                anchors.centerIn: parent
                                width: 12
                                height: 12
                                onPaint: {
                                    const c = getContext("2d")
                                    const u = width / 24
                                    c.reset()
                                    c.strokeStyle = Theme.white
                                    c.lineWidth = 1.3
                                    c.lineCap = "round"
                                    c.lineJoin = "round"
                                    c.beginPath()
                                    c.arc(12 * u, 12 * u, 9 * u, -10 * Math.PI / 180, 300 * Math.PI / 180, false)
                                    c.stroke()
                                    c.beginPath()
                                    c.moveTo(7.6 * u, 12.3 * u)
                                    c.lineTo(10.9 * u, 15.5 * u)
                                    c.lineTo(17.2 * u, 8.9 * u)
                                    c.stroke()
                                }
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: chip.width - 9 - 13 - 28
                            text: chip.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            color: Theme.onbTextPrimary
                        }
                    }
                }
            }
        }
    }
}
