pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Routing

// The Modes tab: the cards of the allowed routing modes and, where Sites is offered, what Sites
// routes. Everything it does goes through ModesController.
Rectangle {
    id: root
    objectName: "modesView"
    // Set by the tab view: true while this tab is on screen.
    property bool tabActive: true
    readonly property ModePalette theme: ModeTheme.palette(Theme.isDark)

    color: theme.bg

    onTabActiveChanged: {
        if (tabActive) {
            ModesController.handleAppear()
        } else {
            if (sites.domainsCard) sites.domainsCard.clearFocus()
            ModesController.handleDisappear()
        }
    }
    Component.onCompleted: if (tabActive) ModesController.handleAppear()

    Connections {
        target: ModesController
        function onScrollToTopRequested() {
            root.scrollingToDomains = false
            scrollAnimation.to = 0
            scrollAnimation.duration = 250
            scrollAnimation.easing.type = Easing.OutQuad
            scrollAnimation.restart()
        }
        function onScrollToCustomDomainsRequested() {
            const label = sites.customDomainsLabel
            // Only for a field that still has the focus: a keyboard user who went on past it
            // keeps the next control in sight.
            if (!label.visible || !sites.domainsCard.fieldFocused) return
            root.scrollingToDomains = true
            const y = label.mapToItem(column, 0, 0).y + label.height / 2 - flick.height / 2
            scrollAnimation.to = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
            scrollAnimation.duration = 250
            scrollAnimation.easing.type = Easing.InOutQuad
            scrollAnimation.restart()
        }
    }

    // The focus leaving the field ends the scroll to it, which would take the next control out
    // of sight.
    property bool scrollingToDomains: false
    Connections {
        target: sites.domainsCard
        function onFieldFocusedChanged() {
            if (!sites.domainsCard.fieldFocused && root.scrollingToDomains)
                scrollAnimation.stop()
        }
    }

    Flickable {
        id: flick
        objectName: "modesScroll"
        anchors.fill: parent
        visible: ModesController.routingEnabled
        contentWidth: width
        // Room under the content for the floating tab bar.
        contentHeight: column.height + 120
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        NumberAnimation {
            id: scrollAnimation
            target: flick
            property: "contentY"
        }

        Column {
            id: column
            x: 16
            width: flick.width - 32

            MacSectionHeader {
                objectName: "modesTitle"
                topPadding: 12
                title: qsTr("Режим")
            }
            Text {
                objectName: "modesCaption"
                width: parent.width
                leftPadding: 6
                topPadding: 6
                bottomPadding: 4
                text: ModesController.caption
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: root.theme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Repeater {
                model: ModesController.allowedModes
                delegate: Item {
                    required property var modelData
                    width: column.width
                    height: card.implicitHeight + 12
                    ModeOptionCard {
                        id: card
                        objectName: "modeCard_" + parent.modelData
                        theme: root.theme
                        mode: parent.modelData
                        // The mode's C++ enumeration has no type description the tools read (Qt
                        // 6.4's registrar takes no foreign namespace); it compares as its number.
                        isSelected: ModesController.currentMode === parent.modelData // qmllint disable type
                        isLocked: ModesController.modeLocked
                        onActivated: ModesController.selectMode(parent.modelData)
                    }
                }
            }
            SitesSection {
                id: sites
                objectName: "sitesSection"
                visible: ModesController.sitesAllowed
                theme: root.theme
            }
        }
    }

    // Split routing switched off by the server.
    Column {
        objectName: "modesUnavailable"
        visible: !ModesController.routingEnabled
        anchors.horizontalCenter: parent.horizontalCenter
        y: 60
        width: parent.width - 48
        spacing: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            radius: 32
            color: root.theme.iconBg
            Image {
                anchors.centerIn: parent
                width: 36
                height: 36
                sourceSize.width: 72
                sourceSize.height: 72
                source: ModesController.assetSource("ic_tab_mode", root.theme.textSecondary)
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Скоро")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: root.theme.textPrimary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Управление режимом временно недоступно.")
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: root.theme.textSecondary
        }
    }
}
