import QtQuick
import Velmora.Ui

// "История платежей": the rows, or a card saying there are none (when `showEmpty`).
Column {
    id: root
    property var payments: []
    property bool showEmpty: false
    // The list came into view for the first time.
    signal firstShown()
    spacing: 12
    visible: payments.length > 0 || showEmpty

    Text {
        x: 20
        text: qsTr("История платежей")
        textFormat: Text.PlainText
        font.pixelSize: 18
        font.weight: Font.DemiBold
        color: Theme.label
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item {
        visible: root.payments.length === 0
        x: 20
        width: root.width - 40
        height: empty.implicitHeight + 48
        Rectangle {
            id: emptyCard
            anchors.fill: parent
            radius: 14
            color: Theme.raisedCard
        }
        KitShadow {
            anchors.fill: emptyCard
            source: emptyCard
            z: -1
            radius: 4
            verticalOffset: 2
            color: Theme.raisedCardShadow
        }
        Text {
            id: empty
            anchors.centerIn: parent
            text: qsTr("История платежей отсутствует")
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: Theme.secondaryLabel
        }
    }
    Column {
        objectName: "paymentRows"
        visible: root.payments.length > 0
        x: 20
        width: root.width - 40
        spacing: 8
        onVisibleChanged: if (visible) root.firstShown()
        Component.onCompleted: if (visible) root.firstShown()
        Repeater {
            model: root.payments
            delegate: PaymentRow {
                required property var modelData
                width: parent.width
                payment: modelData
            }
        }
    }
}
