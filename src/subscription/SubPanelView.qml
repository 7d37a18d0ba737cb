import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The subscription panel: the server's status card, one action button and the payment history.
Flickable {
    id: root
    objectName: "subPanelView"
    property SubPanelModel model: SubPanelModel {}
    signal purchaseRequested()
    signal supportRequested()

    contentHeight: column.height + 50
    boundsBehavior: Flickable.DragOverBounds
    clip: true
    // Pulled down past the top and let go: reload.
    onDragEnded: if (contentY < -60) root.model.refresh()
    Component.onCompleted: root.model.appear()

    Connections {
        target: root.model
        function onPurchaseRequested() { root.purchaseRequested() }
        function onSupportRequested() { root.supportRequested() }
    }

    Column {
        id: column
        width: root.width
        spacing: 20
        topPadding: 16

        SubscriptionCard {
            objectName: "panelCard"
            x: 20
            width: column.width - 40
            title: root.model.stateTitle
            status: root.model.statusText
            statusColor: root.model.stateColor === "green" ? Theme.green
                       : root.model.stateColor === "orange" ? Theme.orange
                       : root.model.stateColor === "red" ? Theme.red : Theme.blue
            subtitle: root.model.subtitle
            rows: root.model.details
        }

        ActionButton {
            objectName: "cancelRenewalButton"
            visible: root.model.showsCancelButton
            x: 20
            width: column.width - 40
            symbol: "xmark.circle"
            text: qsTr("Отключить автопродление")
            textColor: Theme.red
            fill: Theme.raisedCard
            onClicked: root.model.cancelTapped()
        }
        ActionButton {
            objectName: "panelPrimaryButton"
            visible: !root.model.showsCancelButton && root.model.showsPrimaryButton
            x: 20
            width: column.width - 40
            text: root.model.primaryButtonTitle
            textColor: root.model.primaryButtonStyle === "support" ? Theme.label : Theme.onAccent
            fill: root.model.primaryButtonStyle === "support" ? Theme.raisedCard : Theme.accent
            onClicked: root.model.primaryTapped()
        }

        PaymentHistorySection {
            width: column.width
            payments: root.model.history
            showEmpty: true
            onFirstShown: root.model.historyShown()
        }
    }
}
