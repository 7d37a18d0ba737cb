import QtQuick
import Velmora.Ui
import Velmora.Routing

// The lower part of the Modes tab: what Sites mode routes. Dimmed outside Sites; the first change
// in its cards switches the routing to Sites.
Column {
    id: root
    required property ModePalette theme
    readonly property var catalog: ModesController.catalog
    readonly property alias customDomainsLabel: customLabel
    readonly property alias domainsCard: domainsCard

    width: parent ? parent.width : 320

    Column {
        id: content
        objectName: "sitesContent"
        width: parent.width
        opacity: ModesController.servicesActive ? 1.0 : 0.55
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        // The notice: nothing selected, or the VPN is off.
        Item {
            id: notice
            objectName: "sitesNotice"
            readonly property int kind: ModesController.sitesNotice
            readonly property bool tappable: kind === ModesController.VpnOffNotice
            visible: kind !== ModesController.NoNotice
            width: parent.width
            height: visible ? noticeCard.height + 12 : 0

            Rectangle {
                id: noticeCard
                objectName: "sitesNoticeCard"
                width: parent.width
                height: noticeRow.implicitHeight + 28
                radius: 14
                color: root.theme.card
                Row {
                    id: noticeRow
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 12
                    SymbolImage {
                        width: 22
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: notice.tappable ? "bolt.slash.fill" : "hand.tap.fill"
                        size: 16
                        color: notice.tappable ? root.theme.orange : root.theme.textSecondary
                    }
                    Column {
                        width: parent.width - 22 - 12 - (notice.tappable ? 12 + 12 : 0)
                        spacing: 2
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "sitesNoticeTitle"
                            width: parent.width
                            text: notice.tappable ? qsTr("VPN выключен") : qsTr("Выберите хотя бы один сайт")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: root.theme.textPrimary
                        }
                        Text {
                            width: parent.width
                            text: notice.tappable
                                  ? qsTr("Выбранные сайты заработают после включения VPN на «Главной».")
                                  : qsTr("Включите сайт ниже — через VPN пойдёт только он, остальное напрямую.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeight: 1.2
                            font.pixelSize: 12
                            color: root.theme.textSecondary
                        }
                    }
                    SymbolImage {
                        visible: notice.tappable
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "chevron.right"
                        size: 12
                        color: root.theme.textSecondary
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: notice.tappable
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: ModesController.openHome()
                }
                activeFocusOnTab: notice.tappable
                readonly property real focusRadius: 14
                Keys.onSpacePressed: if (notice.tappable) ModesController.openHome()
                Keys.onReturnPressed: if (notice.tappable) ModesController.openHome()
                Keys.onEnterPressed: if (notice.tappable) ModesController.openHome()
                Accessible.role: notice.tappable ? Accessible.Button : Accessible.StaticText
                Accessible.name: notice.tappable ? qsTr("VPN выключен") : qsTr("Выберите хотя бы один сайт")
                // What pressing it does.
                Accessible.description: notice.tappable ? qsTr("Перейти на «Главную», чтобы включить VPN") : ""
                Accessible.onPressAction: if (notice.tappable) ModesController.openHome()
            }
        }

        ModeSectionLabel {
            theme: root.theme
            caption: qsTr("Сайты через VPN")
        }
        ServiceCatalogCard {
            objectName: "serviceCatalogCard"
            theme: root.theme
        }

        ModeSectionLabel {
            id: customLabel
            objectName: "customDomainsLabel"
            visible: root.catalog.customDomainsAllowed
            theme: root.theme
            caption: qsTr("Свои сайты")
        }
        CustomDomainsCard {
            id: domainsCard
            objectName: "customDomainsCard"
            visible: root.catalog.customDomainsAllowed
            theme: root.theme
        }
        Text {
            objectName: "customDomainsLimit"
            visible: root.catalog.customDomainsAllowed && ModesController.limitNoteVisible
            width: parent.width
            leftPadding: 6
            topPadding: 8
            text: ModesController.limitNoteText()
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 12
            color: root.theme.textSecondary
        }
    }

    Text {
        width: parent.width
        leftPadding: 6
        topPadding: 12
        text: qsTr("Через VPN пойдут только выбранные сайты — остальной трафик идёт напрямую и на полной скорости.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        lineHeight: 1.3
        font.pixelSize: 12
        color: root.theme.textSecondary
    }
    Text {
        objectName: "sitesDisclaimer"
        visible: root.catalog.serviceDisclaimer.length > 0
        width: parent.width
        leftPadding: 6
        rightPadding: 6
        topPadding: 14
        text: root.catalog.serviceDisclaimer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeight: 1.3
        font.pixelSize: 12
        color: root.theme.textSecondary
    }
}
