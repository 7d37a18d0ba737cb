import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The pushed screen "Подписка": the subscription panel when the service sends one, otherwise the
// plan card, the auto-renewal switch-off and the payment history.
Rectangle {
    id: root
    objectName: "serviceManagementScreen"
    signal back()
    signal supportRequested()
    property ServiceManagementModel model: ServiceManagementModel {}

    color: Theme.isDark ? "black" : Theme.groupedBackground

    MacPushedHeader {
        id: header
        width: parent.width
        z: 1
        title: qsTr("Подписка")
        onBack: root.back()
        HeaderCircleButton {
            objectName: "subscriptionRefresh"
            symbol: "arrow.clockwise"
            Accessible.name: qsTr("Обновить")
            onClicked: {
                const panel = panelLoader.item as SubPanelView
                if (panel && root.model.showsPanel)
                    panel.model.refresh()
                else
                    root.model.refresh()
            }
        }
    }

    Loader {
        id: panelLoader
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: root.model.showsPanel ? panelFace : ownFace
    }

    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    Component {
        id: panelFace
        SubPanelView {
            onPurchaseRequested: root.model.openPaywall()
            onSupportRequested: root.supportRequested()
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: ownFace
        Flickable {
            contentHeight: own.height + 50
            boundsBehavior: Flickable.DragOverBounds
            clip: true
            onDragEnded: if (contentY < -60) root.model.refresh()
            Component.onCompleted: root.model.appear()

            Column {
                id: own
                width: parent.width
                spacing: 20
                topPadding: 16

                SubscriptionCard {
                    objectName: "serviceCard"
                    visible: root.model.hasService
                    x: 20
                    width: own.width - 40
                    title: root.model.cardTitle
                    status: root.model.statusText
                    statusColor: root.model.isActive ? Theme.green : Theme.red
                    rows: root.model.rows
                }
                ActionButton {
                    objectName: "cancelRenewalButton"
                    visible: root.model.hasService && root.model.isActive
                    x: 20
                    width: own.width - 40
                    symbol: "xmark.circle"
                    text: qsTr("Отменить автопродление")
                    textColor: Theme.red
                    onClicked: root.model.cancelTapped()
                }
                PaymentHistorySection {
                    visible: root.model.hasService && payments.length > 0
                    width: own.width
                    payments: root.model.history
                    onFirstShown: root.model.historyShown()
                }

                Column {
                    objectName: "emptyService"
                    visible: !root.model.hasService
                    width: own.width
                    spacing: 24
                    topPadding: 120
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 100
                        height: 100
                        radius: 50
                        color: Theme.alpha(Theme.gray, 0.15)
                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: "doc.text.magnifyingglass"
                            size: 40
                            color: Theme.gray
                        }
                    }
                    Column {
                        width: parent.width
                        spacing: 8
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: qsTr("Нет данных подписки")
                            textFormat: Text.PlainText
                            font.pixelSize: 20
                            font.weight: Font.DemiBold
                            color: Theme.label
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            x: 40
                            width: parent.width - 80
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: qsTr("Информация о подписке появится здесь после её оформления")
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            color: Theme.secondaryLabel
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }
    // qmllint enable unqualified
}
