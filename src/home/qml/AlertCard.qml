import QtQuick
import Velmora.Ui
import Velmora.Home

// The service's notice on the home screen: an icon, a title, a text, an optional picture and a
// call to action, on the colours the service chose (or the defaults by type), with a close button
// unless the service forbids it. `alert` is the controller's map; `image` the loaded picture.
Item {
    id: root
    objectName: "alertCard"
    property var alert: ({})
    property string image: ""
    signal tapped()
    signal dismissed()

    readonly property bool success: alert.type === "success"
    readonly property var customBackground: HomeLook.cardColor(alert.bgColor || null)
    readonly property var customInk: HomeLook.cardColor(alert.textColor || null)
    readonly property color background: customBackground !== undefined ? customBackground
                                        : success ? Theme.noticeGreen : Theme.noticeOrange
    readonly property color ink: customInk !== undefined ? customInk : Theme.white
    readonly property string symbol: HomeLook.alertSymbol(alert.icon || null, alert.type || null)
    readonly property bool compact: alert.compact === true
    readonly property bool closable: alert.dismissible !== false
    readonly property string compactText: (alert.title || "").length > 0 ? alert.title : (alert.body || "")
    readonly property bool pulsing: alert.pulse === true && !Theme.reduceMotion

    implicitHeight: card.height

    KitShadow {
        anchors.fill: card
        source: card
        radius: Theme.isDark ? 12 : 8
        verticalOffset: Theme.isDark ? 6 : 4
        color: Theme.alpha(Theme.black, Theme.isDark ? 0.5 : 0.08)
    }

    Rectangle {
        id: card
        width: parent.width
        height: root.compact ? compactRow.implicitHeight + 20 : fullRow.implicitHeight + 32
        radius: 20
        color: root.background

        SequentialAnimation on scale {
            running: root.pulsing
            loops: Animation.Infinite
            PauseAnimation { duration: 400 }
            NumberAnimation { from: 1.0; to: 1.02; duration: 900; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1.02; to: 1.0; duration: 900; easing.type: Easing.InOutQuad }
        }

        // The full card.
        Row {
            id: fullRow
            visible: !root.compact
            x: 16; y: 16
            width: parent.width - 32
            spacing: 12
            KitButton {
                objectName: "alertBody"
                width: parent.width - (closeFull.visible ? closeFull.width + 12 : 0)
                text: root.alert.title || root.alert.body || ""
                Accessible.description: root.alert.body || ""
                contentItem: Row {
                    spacing: 12
                    SymbolImage {
                        objectName: "alertIcon"
                        property string name: root.symbol
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: root.symbol
                        size: 24
                        color: root.ink
                    }
                    Column {
                        width: parent.width - 36
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            objectName: "alertTitle"
                            width: parent.width
                            visible: text.length > 0
                            text: root.alert.title || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: root.ink
                        }
                        Text {
                            objectName: "alertText"
                            width: parent.width
                            visible: text.length > 0
                            text: root.alert.body || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: Theme.alpha(root.ink, 0.8)
                        }
                        Item {
                            visible: root.image.length > 0
                            width: parent.width
                            height: visible ? picture.height + 4 : 0
                            Image {
                                id: picture
                                objectName: "alertImage"
                                y: 4
                                width: parent.width
                                height: Math.min(160, implicitHeight > 0 ? implicitHeight * width / Math.max(1, implicitWidth) : 0)
                                source: root.image.length > 0 ? root.image : ""
                                fillMode: Image.PreserveAspectFit
                                horizontalAlignment: Image.AlignLeft
                                smooth: true
                                layer.enabled: true
                            }
                        }
                        Text {
                            objectName: "alertButton"
                            visible: text.length > 0
                            topPadding: 2
                            text: root.alert.button || ""
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            font.underline: true
                            color: root.ink
                        }
                    }
                }
                onClicked: root.tapped()
            }
            KitButton {
                id: closeFull
                objectName: "alertClose"
                visible: root.closable
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Закрыть")
                implicitWidth: 24; implicitHeight: 20
                contentItem: Item {
                    SymbolImage {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "xmark.circle.fill"
                        size: 20
                        color: Theme.alpha(root.ink, 0.6)
                    }
                }
                onClicked: root.dismissed()
            }
        }

        // The compact card: one line.
        Row {
            id: compactRow
            visible: root.compact
            x: 14; y: 10
            width: parent.width - 28
            spacing: 10
            KitButton {
                objectName: "alertCompactBody"
                width: parent.width - (closeCompact.visible ? closeCompact.width + 10 : 0)
                text: root.compactText
                contentItem: Row {
                    spacing: 10
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: root.symbol
                        size: 18
                        color: root.ink
                    }
                    Text {
                        width: parent.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.compactText
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: root.ink
                    }
                }
                onClicked: root.tapped()
            }
            KitButton {
                id: closeCompact
                objectName: "alertClose"
                visible: root.closable
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Закрыть")
                implicitWidth: 16; implicitHeight: 16
                contentItem: SymbolImage {
                    symbol: "xmark.circle.fill"
                    size: 16
                    color: Theme.alpha(root.ink, 0.6)
                }
                onClicked: root.dismissed()
            }
        }
    }
}
