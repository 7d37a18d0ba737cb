import QtQuick
import Velmora.Ui
import Velmora.Home

// The home tab: the status capsule, the big switch, the traffic line, the server-change chip, the
// main card with its custom button, the server's alert card and the connection-delay modal. Layout
// and bindings only; the controller decides every text and action.
Item {
    id: root
    objectName: "homeView"
    property bool tabActive: true
    property var router: null
    property int tab: 0
    property var c: HomeController
    // The application update's banner (shown, banner, action(), secondaryAction(), close()), handed
    // over by the application; none shows no update banner.
    property var updateBanner: null

    implicitWidth: 352
    implicitHeight: 627

    // The home tab's navigation path: once it is empty again (the tariff screen went back), the
    // trip to the payment is over and the switch and the cards act again.
    readonly property int pathLength: root.router && root.router.paths ? (root.router.paths[root.tab] || []).length : 0
    onPathLengthChanged: if (pathLength === 0 && root.c) root.c.navigationEmptied()

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    // The transfer screens, loaded by address (this module imports no other subsystem's views); a
    // test may put a stand-in for the promotion.
    readonly property url transferView: "qrc:/qt/qml/Velmora/Transfer/TransferSubscriptionView.qml"
    readonly property url migrationView: "qrc:/qt/qml/Velmora/Transfer/AppMigrationView.qml"
    property url promoView: "qrc:/qt/qml/Velmora/Transfer/MigrationPromoView.qml"

    // The screen exists only while there is a controller: it goes before the controller does, so
    // no binding of it ever reads a missing one.
    Loader {
        id: body
        objectName: "homeScreen"
        anchors.fill: parent
        active: !!root.c
        // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
        // so the tools cannot follow the ids they read; see docs/development.md.
        // qmllint disable unqualified
        sourceComponent: Item {
            id: screen
            readonly property bool connected: root.c.connectionState === 2
            Component.onCompleted: if (root.tabActive) appear()
            Connections {
                target: root
                function onTabActiveChanged() {
                    if (root.tabActive)
                        screen.appear()
                }
            }
            // Coming back to the tab, the screen appears again. Leaving it stops nothing: a connect's
            // time-out and an alert's lifetime run whichever tab is shown. Only the screen going
            // away stops them.
            Component.onDestruction: if (root.c) root.c.handleDisappear()

            function appear() {
                root.c.handleAppear()
                homeCards.appear()
            }

            HomeCards {
                id: homeCards
                controller: root.c
            }

            Component {
                id: alertCard
                AlertCard {
                    alert: root.c.alert
                    image: homeCards.alertImage
                    onTapped: root.c.alertTapped()
                    onDismissed: root.c.hideAlertWithUndo()
                }
            }

            Flickable {
                id: scroller
                objectName: "homeScroller"
                anchors.fill: parent
                contentHeight: column.height + 120
                boundsBehavior: Flickable.StopAtBounds

                // The tab bar's second pick of the home tab brings the screen back to its top.
                NumberAnimation {
                    id: scrollToTop
                    target: scroller
                    property: "contentY"
                    to: scroller.originY
                    duration: Theme.reduceMotion ? 0 : 300
                    easing.type: Easing.OutQuad
                }
                Connections {
                    target: root.c
                    function onScrollToTopRequested() { scrollToTop.restart() }
                }

                Column {
                    id: column
                    x: Math.round(parent.width * 0.05)
                    width: parent.width - 2 * x
                    topPadding: 12
                    spacing: 16

                    MacSectionHeader {
                        id: homeTitle
                        objectName: "homeTitle"
                        title: qsTr("Главная")
                        bottomPadding: 0
                    }

                    // The server's alert card has two places: above the banners, or, when the service
                    // asks for "bottom", under the status card.
                    LazyLoader {
                        objectName: "alertTopSlot"
                        shown: root.c.showAlert && !root.c.alert.bottom
                        width: parent.width
                        sourceComponent: alertCard
                    }

                    // The tunnel extension's banner. This and the other parts that start hidden are made
                    // the first time they show.
                    LazyLoader {
                        shown: "title" in homeCards.extensionBanner
                        width: parent.width
                        sourceComponent: HomeNoticeBanner {
                            banner: homeCards.extensionBanner
                            onAction: homeCards.openExtensionSettings()
                        }
                    }

                    // The application update's banner, while the updater has something to say; it stays
                    // while it fades out.
                    LazyLoader {
                        id: updateSlot
                        shown: (!!root.updateBanner && root.updateBanner.shown) || (!!item && item.opacity > 0)
                        width: parent.width
                        sourceComponent: HomeUpdateBanner {
                            model: root.updateBanner
                        }
                    }

                    // The status card: the state picture, the traffic line, the switch, the status
                    // capsule, the offer's price line and the server-change chip.
                    Rectangle {
                        id: statusCard
                        objectName: "statusCard"
                        width: parent.width
                        height: statusColumn.implicitHeight + 36
                        radius: 20
                        color: Theme.secondaryGroupedBackground

                        Column {
                            id: statusColumn
                            x: 18
                            y: 18
                            width: parent.width - 36
                            spacing: 6

                            Image {
                                objectName: "stateImage"
                                // "Enable" for a configured and connected VPN, "Disable" otherwise.
                                readonly property string look: root.c.isConfigured && screen.connected ? "Enable" : "Disable"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: parent.width
                                height: 213
                                source: "../icons/" + look + ".svg"
                                sourceSize.height: 2 * height
                                fillMode: Image.PreserveAspectFit
                                smooth: true
                                antialiasing: true
                                Accessible.role: Accessible.Graphic
                                Accessible.name: look === "Enable" ? qsTr("VPN включён") : qsTr("VPN выключен")
                            }

                            Text {
                                objectName: "trafficLine"
                                visible: homeCards.topCard !== HomeCards.Offer
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: "↓ " + root.c.trafficReceived + "    ↑ " + root.c.trafficSent
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                font.family: "monospace"
                                color: Theme.secondaryLabel
                                Accessible.name: qsTr("Загружено ") + root.c.trafficReceived + qsTr(", отправлено ") + root.c.trafficSent
                            }

                            Item { width: 1; height: 4 }

                            // The big switch: large, and small enough that a subscriber's screen at
                            // rest ends above the floating tab bar.
                            KitButton {
                                id: bigSwitch
                                objectName: "vpnSwitch"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: root.c.isSwitchOn ? qsTr("Выключить VPN") : qsTr("Включить VPN")
                                checkable: false
                                scale: root.c.coachPulseScale
                                // Dimmed while blocked; it stays tappable, and a tap says why.
                                opacity: root.c.switchBlocked ? 0.5 : 1
                                Accessible.role: Accessible.CheckBox
                                Accessible.checked: root.c.isSwitchOn
                                background: LargeSwitch {
                                    on: root.c.isSwitchOn
                                    Behavior on position { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
                                }
                                contentItem: Item {}
                                onClicked: root.c.onSwitchToggled(!root.c.isSwitchOn)
                            }

                            // The status capsule: the controller's caption, colour and spinner from the tunnel
                            // and the health engine's verdicts; it pops when the connection becomes healthy.
                            Rectangle {
                                id: capsule
                                objectName: "statusCapsule"
                                anchors.horizontalCenter: parent.horizontalCenter
                                readonly property color tone: root.c.capsuleTone === CapsuleTone.Green ? Theme.green
                                                              : root.c.capsuleTone === CapsuleTone.Orange ? Theme.orange : Theme.gray
                                readonly property bool healthy: root.c.connectionHealthy
                                width: Math.min(capsuleRow.implicitWidth + 28, parent.width)
                                height: Math.max(34, capsuleRow.implicitHeight + 12)
                                radius: 17
                                color: Theme.capsuleFill
                                activeFocusOnTab: root.c.capsuleTappable
                                Keys.onSpacePressed: if (root.c.capsuleTappable) root.c.capsuleTapped()
                                Keys.onReturnPressed: if (root.c.capsuleTappable) root.c.capsuleTapped()
                                Keys.onEnterPressed: if (root.c.capsuleTappable) root.c.capsuleTapped()
                                Accessible.role: root.c.capsuleTappable ? Accessible.Button : Accessible.StaticText
                                Accessible.name: root.c.capsuleText
                                Accessible.onPressAction: if (root.c.capsuleTappable) root.c.capsuleTapped()
                                onHealthyChanged: if (healthy) pop.restart()
                                readonly property bool celebrating: root.c.showRefreshOk
                                onCelebratingChanged: if (celebrating) pop.restart()
                                SequentialAnimation {
                                    id: pop
                                    PropertyAction { target: capsule; property: "scale"; value: Theme.reduceMotion ? 1 : 0.92 }
                                    NumberAnimation { target: capsule; property: "scale"; to: 1; duration: 280; easing.type: Easing.OutBack }
                                }
                                Row {
                                    id: capsuleRow
                                    anchors.centerIn: parent
                                    spacing: 8
                                    Item {
                                        width: 12; height: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        MaterialSpinner {
                                            objectName: "capsuleSpinner"
                                            anchors.fill: parent
                                            visible: root.c.capsuleSpinner
                                            color: capsule.tone
                                            lineWidth: 1.5
                                        }
                                        Rectangle {
                                            visible: !root.c.capsuleSpinner
                                            anchors.centerIn: parent
                                            width: 8; height: 8; radius: 4
                                            color: capsule.tone
                                        }
                                    }
                                    Text {
                                        objectName: "statusText"
                                        width: Math.min(implicitWidth, capsule.parent.width - 48)
                                        text: root.c.capsuleText
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        horizontalAlignment: Text.AlignHCenter
                                        font.pixelSize: 15
                                        font.weight: Font.DemiBold
                                        color: capsule.tone
                                        // The capsule itself is read with this text.
                                        Accessible.ignored: true
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    enabled: root.c.capsuleTappable || root.c.debugGestureEnabled
                                    onClicked: if (root.c.capsuleTappable) root.c.capsuleTapped()
                                    onPressAndHold: if (root.c.debugGestureEnabled) root.c.capsuleLongPressed()
                                }
                            }

                            // The offer's price, under the capsule while the VPN is off; a tap is the
                            // switch's tap.
                            KitButton {
                                id: priceLine
                                objectName: "offerPriceLine"
                                visible: homeCards.priceLine.length > 0
                                width: parent.width
                                text: homeCards.priceLine
                                topPadding: 2
                                bottomPadding: 2
                                background: Rectangle {
                                    color: "transparent"
                                    radius: 6
                                    border.width: priceLine.activeFocus ? 2 : 0
                                    border.color: Theme.accent
                                }
                                contentItem: Text {
                                    objectName: "offerPriceText"
                                    text: homeCards.priceLineMarkup
                                    textFormat: Text.StyledText
                                    wrapMode: Text.Wrap
                                    horizontalAlignment: Text.AlignHCenter
                                    font.pixelSize: 13
                                    color: Theme.secondaryLabel
                                }
                                onClicked: homeCards.tapPriceLine()
                            }

                            Item { width: 1; height: 4 }

                            // The server-change chip: offers a change at rest, shows the running step, then the
                            // new server's display number for a moment.
                            KitButton {
                                id: chip
                                objectName: "serverChip"
                                visible: homeCards.showsServerChip
                                anchors.horizontalCenter: parent.horizontalCenter
                                readonly property bool success: root.c.serverChangeSucceeded
                                readonly property bool busy: root.c.serverChangeBusy
                                readonly property string successLabel: HomeLook.successLabel(root.c.serverChangeNewIP)
                                readonly property color ink: success ? Theme.green : Theme.isDark ? Theme.white : Theme.ink
                                readonly property int fadeMs: Theme.reduceMotion ? 0 : 220
                                text: busy ? root.c.serverChangeStep : success ? successLabel : qsTr("Сменить сервер")
                                Accessible.name: busy ? qsTr("Смена сервера: ") + root.c.serverChangeStep
                                                 : success ? qsTr("Сервер сменён: ") + successLabel : qsTr("Сменить сервер")
                                enabled: root.c.isSwitchEnabled || busy || success
                                opacity: enabled ? 1 : 0.5
                                leftPadding: 18; rightPadding: 18
                                implicitHeight: 38
                                background: Rectangle {
                                    radius: 12
                                    color: chip.success ? Theme.alpha(Theme.green, 0.14)
                                                        : Theme.alpha(Theme.primary, Theme.isDark ? 0.1 : 0.06)
                                    Behavior on color { enabled: !Theme.reduceMotion; ColorAnimation { duration: 300 } }
                                }
                                contentItem: Row {
                                    spacing: chip.busy ? 8 : 7
                                    Item {
                                        width: 14; height: 14
                                        anchors.verticalCenter: parent.verticalCenter
                                        MaterialSpinner {
                                            objectName: "chipSpinner"
                                            anchors.fill: parent
                                            anchors.margins: 2
                                            visible: chip.busy
                                            color: chip.ink
                                            lineWidth: 1.5
                                        }
                                        SymbolImage {
                                            anchors.centerIn: parent
                                            visible: !chip.busy
                                            symbol: chip.success ? "checkmark" : "arrow.triangle.2.circlepath"
                                            size: 13
                                            color: chip.ink
                                        }
                                    }
                                    Text {
                                        objectName: "serverChipText"
                                        width: Math.min(implicitWidth, root.width * 0.9 - 60)
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: chip.text
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.pixelSize: 14
                                        font.weight: chip.success ? Font.DemiBold : Font.Medium
                                        color: chip.ink
                                        Behavior on text {
                                            enabled: !Theme.reduceMotion
                                            SequentialAnimation {
                                                NumberAnimation { target: chip.contentItem; property: "opacity"; to: 0; duration: chip.fadeMs / 2 }
                                                PropertyAction {}
                                                NumberAnimation { target: chip.contentItem; property: "opacity"; to: 1; duration: chip.fadeMs / 2 }
                                            }
                                        }
                                    }
                                }
                                // Only a chip at rest starts a change.
                                onClicked: if (!busy && !success) root.c.changeServer()
                            }
                        }
                    }

                    LazyLoader {
                        objectName: "alertBottomSlot"
                        shown: root.c.showAlert && !!root.c.alert.bottom
                        width: parent.width
                        sourceComponent: alertCard
                    }

                    // The top card: the subscription card, the offer, or the plain main card.
                    LazyLoader {
                        shown: homeCards.topCard === HomeCards.Subscription
                        width: parent.width
                        sourceComponent: SubscriptionCard {
                            cards: homeCards
                            Text {
                                objectName: "subscriptionText"
                                width: parent.width
                                visible: text.length > 0
                                text: root.c.hintText
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                color: Theme.secondaryLabel
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            ProminentFillButton {
                                objectName: "subscriptionButton"
                                visible: root.c.showsCustomButton
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: root.c.customButtonLabel
                                fill: Theme.isDark ? Theme.accent : Theme.black
                                textColor: Theme.isDark ? Theme.black : Theme.white
                                leftPadding: 24; rightPadding: 24
                                onClicked: root.c.handleCustomButtonTap()
                            }
                        }
                    }

                    LazyLoader {
                        shown: homeCards.topCard === HomeCards.Offer
                        x: 8
                        width: parent.width - 16
                        sourceComponent: HomeOfferCard {
                            cards: homeCards
                            onCtaClicked: homeCards.tapOffer()
                        }
                    }

                    Rectangle {
                        id: mainCard
                        objectName: "mainCard"
                        visible: homeCards.topCard === HomeCards.Plain
                        // A failed load's explanation and its retry button come into view when
                        // they first show, unless the user has scrolled the screen himself.
                        readonly property bool explainsFailure: visible && root.c.hasAPIError && !root.c.isCardLoading
                        onExplainsFailureChanged: if (explainsFailure) revealCard.restart()
                        width: parent.width
                        height: cardColumn.implicitHeight + 32
                        radius: 20
                        color: Theme.secondaryGroupedBackground
                        Column {
                            id: cardColumn
                            x: 16; y: 16
                            width: parent.width - 32
                            spacing: 8
                            Text {
                                objectName: "cardTitle"
                                width: parent.width
                                visible: text.length > 0
                                text: root.c.isCardLoading ? qsTr("Загрузка..") : root.c.mainTitle
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                font.pixelSize: 17
                                font.weight: Font.DemiBold
                                color: Theme.label
                                Accessible.name: text
                            }
                            Text {
                                objectName: "cardBody"
                                width: parent.width
                                visible: text.length > 0
                                text: root.c.isCardLoading ? qsTr("Загрузка данных...") : root.c.hintText
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                // The service's hint keeps to three lines; the explanation of a
                                // failed load is read to its end (it says what to do).
                                maximumLineCount: root.c.hasAPIError ? 20 : 3
                                elide: Text.ElideRight
                                font.pixelSize: 15
                                color: Theme.secondaryLabel
                                opacity: root.c.isCardLoading ? 0.7 : 1
                                Accessible.name: text
                            }
                            ProminentFillButton {
                                objectName: "customButton"
                                visible: !root.c.isCardLoading && root.c.showsCustomButton
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: root.c.customButtonLabel
                                fill: Theme.isDark ? Theme.accent : Theme.black
                                textColor: Theme.isDark ? Theme.black : Theme.white
                                leftPadding: 24; rightPadding: 24
                                onClicked: root.c.handleCustomButtonTap()
                            }
                        }
                    }

                    LazyLoader {
                        shown: homeCards.showsSecurityCard
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: root.width * 0.9
                        sourceComponent: SecurityStatusCard {
                            isConnected: screen.connected
                            accentColor: Theme.yellow
                        }
                    }
                }
            }

            // Scrolls the screen at rest just far enough that the main card ends above the floating
            // tab bar, once the card has its new size. The screen's title goes out of sight whole
            // or stays whole: a scroll that would stop within it goes on to its end.
            Timer {
                id: revealCard
                interval: 100
                onTriggered: {
                    if (scroller.contentY > scroller.originY || scroller.moving || !mainCard.visible)
                        return
                    // The floating tab bar covers the screen's last 77 points; a little room above it.
                    const shownBottom = scroller.height - 90
                    const cardBottom = mainCard.mapToItem(scroller.contentItem, 0, mainCard.height).y
                    const end = scroller.originY + Math.max(0, scroller.contentHeight - scroller.height)
                    const title = homeTitle.mapToItem(scroller.contentItem, 0, 0, homeTitle.width, homeTitle.height)
                    let to = Math.max(scroller.originY, cardBottom - shownBottom)
                    if (to > title.y && to < title.y + title.height)
                        to = title.y + title.height
                    scroller.contentY = Math.min(end, to)
                }
            }

            // The connection-delay modal.
            LazyLoader {
                shown: root.c.showConnectionDelayModal
                anchors.fill: parent
                sourceComponent: ConnectionDelayModal {
                    countdown: root.c.delayCountdown
                    onCancelled: root.c.closeDelayModal()
                }
            }

            BottomSheet {
                id: transferSheet
                objectName: "transferSheet"
                readonly property bool wanted: root.c.sheet === "transfer"
                anchors.fill: parent
                z: 20
                isFullHeight: true
                onWantedChanged: isPresented = wanted
                onDismissed: if (root.c.sheet === "transfer") root.c.sheet = ""
                content: Component { Loader { source: root.transferView } }
            }
            BottomSheet {
                objectName: "appMigrationSheet"
                readonly property bool wanted: root.c.showAppMigration
                anchors.fill: parent
                z: 20
                isFullHeight: true
                onWantedChanged: isPresented = wanted
                onDismissed: root.c.showAppMigration = false
                content: Component { Loader { source: root.migrationView } }
            }
            BottomSheet {
                objectName: "migrationPromoSheet"
                readonly property bool wanted: root.c.showMigrationPromo
                anchors.fill: parent
                z: 20
                isFullHeight: true
                onWantedChanged: isPresented = wanted
                onDismissed: root.c.showMigrationPromo = false
                content: Component {
                    Loader {
                        id: promo
                        // The promotion scrolls within the sheet when it is taller.
                        anchors.fill: parent
                        source: root.promoView
                        Connections {
                            target: promo.item
                            ignoreUnknownSignals: true
                            function onTransferChosen() { transferFromPromo.restart() }
                        }
                    }
                }
            }
            // The advanced-mode, log, speed-test and web page sheets the controller asks for.
            HomeSheets {
                anchors.fill: parent
                z: 20
                c: root.c
            }
            // The transfer screen follows the promo's choice 0.3 s later, once the promo has gone.
            Timer {
                id: transferFromPromo
                interval: 300
                onTriggered: root.c.sheet = "transfer"
            }
        }
        // qmllint enable unqualified
    }
}
