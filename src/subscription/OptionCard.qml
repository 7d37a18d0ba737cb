import QtQuick
import Velmora.Ui

// One tariff as a selectable card: the radio mark, the name with its discount badge, the old
// price struck through beside the current one, and the price (or price per month) at the end.
Item {
    id: root
    required property var plan
    required property int index
    property bool isSelected: false
    signal tapped()

    implicitHeight: Math.max(56, row.implicitHeight + 18)
    scale: press.pressed ? 0.97 : 1
    Behavior on scale { SpringAnimation { spring: 4; damping: 0.4; epsilon: 0.001 } }
    activeFocusOnTab: true
    readonly property real focusRadius: 20
    Keys.onSpacePressed: root.tapped()
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Accessible.role: Accessible.RadioButton
    Accessible.name: root.plan.name + ", " + root.plan.trailing
    // What is charged, the discount and the old price.
    Accessible.description: root.plan.spoken
    Accessible.checked: root.isSelected
    Accessible.onPressAction: root.tapped()

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 20
        color: Theme.raisedCard
    }
    KitShadow {
        anchors.fill: card
        source: card
        z: -1
        radius: 20
        verticalOffset: 10
        color: Theme.raisedCardShadow
    }

    Row {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 15

        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: root.isSelected ? Theme.accent : Theme.raisedCard
                border.width: 1
                border.color: root.isSelected ? Theme.accent : Theme.inactiveRing
            }
            Canvas {
                id: mark
                anchors.fill: parent
                visible: root.isSelected
                readonly property color ink: Theme.onAccent
                onInkChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = ink
                    ctx.lineWidth = 2
                    ctx.lineCap = "butt"
                    ctx.lineJoin = "miter"
                    ctx.beginPath()
                    ctx.moveTo(0.28 * width, 0.5 * height)
                    ctx.lineTo(0.42 * width, 0.66 * height)
                    ctx.lineTo(0.72 * width, 0.36 * height)
                    ctx.stroke()
                }
            }
        }

        Column {
            id: texts
            width: row.width - 20 - trailing.width - 2 * row.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Row {
                spacing: 6
                Text {
                    text: root.plan.name
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    color: Theme.label
                    anchors.verticalCenter: parent.verticalCenter
                }
                Rectangle {
                    objectName: "discountBadge"
                    visible: root.plan.badge.length > 0
                    radius: 4
                    color: Theme.accent
                    width: badge.implicitWidth + 6
                    height: badge.implicitHeight + 2
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        id: badge
                        anchors.centerIn: parent
                        text: root.plan.badge
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.onAccent
                    }
                }
            }
            // The old amount struck through with its trailing blank, a space, the new one. Styled
            // text folds a run of blanks into one, so the space after the struck part is written as
            // a no-break space, which looks the same.
            Text {
                objectName: "priceDetail"
                visible: root.plan.hasDetail
                function escaped(t) { return t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
                text: "<s>" + escaped(root.plan.oldPrice) + "</s>&nbsp;" + escaped(root.plan.currentPrice)
                textFormat: Text.StyledText
                font.pixelSize: 13
                color: Theme.gray
            }
        }

        Text {
            id: trailing
            objectName: "trailingPrice"
            anchors.verticalCenter: parent.verticalCenter
            text: root.plan.trailing
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.gray
        }
    }

    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: root.tapped()
    }
}
