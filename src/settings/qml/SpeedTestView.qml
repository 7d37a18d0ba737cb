pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Settings

// The speed test sheet: a gauge, the running readout, three result cards and the start button.
Rectangle {
    id: view
    objectName: "speedTestView"
    property SpeedTestController controller: SpeedTestController {}
    readonly property color accent: Theme.hex("F9D22D")
    readonly property bool testing: controller.testState === SpeedTestController.Testing
    readonly property bool completed: controller.testState === SpeedTestController.Completed
    readonly property bool failed: controller.testState === SpeedTestController.Failed
    color: Theme.groupedBackground

    SheetPageHeader { id: header; width: parent.width; title: "Speed Test"; z: 1 }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: header.height
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: KitScrollBar {}

        Column {
            id: column
            width: parent.width
            spacing: 30
            topPadding: 20
            bottomPadding: 40

            // The gauge.
            Item {
                objectName: "gauge"
                width: parent.width
                height: 220
                Canvas {
                    id: arc
                    objectName: "gaugeArc"
                    anchors.centerIn: parent
                    width: 220; height: 220
                    property real progress: view.controller.progress
                    Behavior on progress { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                    onProgressChanged: requestPaint()
                    Connections { target: Theme; function onChanged() { arc.requestPaint() } }
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.lineWidth = 20
                        ctx.lineCap = "round"
                        ctx.strokeStyle = Theme.alpha(Theme.gray, 0.2)
                        ctx.beginPath()
                        ctx.arc(110, 110, 100, Math.PI, 2 * Math.PI)
                        ctx.stroke()
                        if (progress <= 0)
                            return
                        const gradient = ctx.createLinearGradient(10, 0, 210, 0)
                        gradient.addColorStop(0, view.accent)
                        gradient.addColorStop(1, Theme.green)
                        ctx.strokeStyle = gradient
                        ctx.beginPath()
                        ctx.arc(110, 110, 100, Math.PI, Math.PI + Math.PI * Math.min(1, progress))
                        ctx.stroke()
                    }
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 80; height: 80; radius: 40
                    color: Theme.alpha(view.accent, 0.15)
                    SequentialAnimation on scale {
                        running: !Theme.reduceMotion
                        loops: Animation.Infinite
                        NumberAnimation { from: 1.0; to: 1.1; duration: 800; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.1; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
                    }
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 70; height: 70; radius: 35
                    color: Theme.isDark ? Theme.hex("262626") : "white"
                    SymbolImage {
                        objectName: "gaugeSymbol"
                        anchors.centerIn: parent
                        symbol: view.controller.centreSymbol
                        size: 28
                        color: view.completed ? Theme.green : (view.failed ? Theme.orange : view.accent)
                    }
                }
                Repeater {
                    model: [0, 50, 100, 150, 200]
                    delegate: Text {
                        required property int modelData
                        readonly property real angle: (180 + modelData / 200 * 180) * Math.PI / 180
                        x: parent.width / 2 + 115 * Math.cos(angle) - width / 2
                        y: parent.height / 2 + 115 * Math.sin(angle) - height / 2
                        text: modelData
                        font.pixelSize: 11; font.weight: Font.Medium; color: Theme.secondaryLabel
                    }
                }
            }

            // The status block.
            Column {
                objectName: "speedStatus"
                width: parent.width
                spacing: 8
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - 40
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.controller.statusText
                    font.pixelSize: view.completed ? 17 : 15
                    font.weight: view.completed ? Font.DemiBold : Font.Medium
                    color: view.completed ? Theme.green : (view.failed ? Theme.red : Theme.secondaryLabel)
                }
                Text {
                    objectName: "readout"
                    visible: view.testing
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: view.controller.readoutText
                    font.pixelSize: 48; font.weight: Font.Bold; color: Theme.label
                }
                Text {
                    visible: view.testing
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Мбит/с")
                    font.pixelSize: 15; font.weight: Font.Medium; color: Theme.secondaryLabel
                }
            }

            Row {
                objectName: "resultCards"
                visible: view.completed
                x: 20
                spacing: 12
                opacity: visible ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250 } }
                Repeater {
                    model: [
                        ["arrow.down.circle.fill", "Download", view.controller.downloadText, qsTr("Мбит/с"), Theme.green],
                        ["arrow.up.circle.fill", "Upload", view.controller.uploadText, qsTr("Мбит/с"), Theme.blue],
                        ["antenna.radiowaves.left.and.right", "Ping", String(view.controller.ping), qsTr("мс"), view.accent]
                    ]
                    delegate: ResultCard {
                        required property var modelData
                        width: (column.width - 40 - 24) / 3
                        icon: modelData[0]
                        title: modelData[1]
                        value: modelData[2]
                        unit: modelData[3]
                        height: implicitHeight
                        color: modelData[4]
                    }
                }
            }

            KitButton {
                id: startButton
                objectName: "startButton"
                x: 20
                width: parent.width - 40
                height: 54
                enabled: !view.testing
                Accessible.name: view.controller.buttonTitle
                background: Rectangle { radius: 14; color: view.testing ? Theme.gray : view.accent }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 10
                        MaterialSpinner { visible: view.testing; width: 18; height: 18; anchors.verticalCenter: parent.verticalCenter; color: "black" }
                        SymbolImage { visible: !view.testing; anchors.verticalCenter: parent.verticalCenter; symbol: view.controller.buttonSymbol; size: 18; color: "black" }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: view.controller.buttonTitle; font.pixelSize: 17; font.weight: Font.DemiBold; color: "black" }
                    }
                }
                onClicked: view.controller.startTest()
            }

            Rectangle {
                objectName: "serverCard"
                x: 20
                width: parent.width - 40
                height: 64
                radius: 12
                color: Theme.isDark ? Theme.hex("1F1F1F") : "white"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 16
                    spacing: 12
                    SymbolImage { anchors.verticalCenter: parent.verticalCenter; symbol: "server.rack"; size: 16; color: Theme.secondaryLabel }
                    Column {
                        spacing: 2
                        Text { text: view.controller.serverLine; textFormat: Text.PlainText; font.pixelSize: 14; font.weight: Font.Medium; color: Theme.label }
                        Text { text: qsTr("Провайдер: Velmora Network"); font.pixelSize: 12; color: Theme.secondaryLabel }
                    }
                }
            }
        }
    }
}
