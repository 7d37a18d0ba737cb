import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The tariff screen: the plans of the service as cards, the continue button, the terms line and
// the footnote; the auto-renewal consent; the payment page in a full-height sheet.
Rectangle {
    id: root
    objectName: "tariffScreen"
    signal back()
    // Tests and the gallery pass a model of their own.
    property TariffScreenModel model: TariffScreenModel {}

    color: Theme.isDark ? "black" : Theme.groupedBackground

    Component.onCompleted: root.model.appear()

    MacPushedHeader {
        id: header
        width: parent.width
        z: 1
        onBack: root.back()
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        // In dark the header is raised by 10 points, and the scrolling area reaches up under the
        // header bar (drawn over it) by that and the glow's blur, so that the glow is not cut off
        // short. In light the icon keeps its place: raised, the bar would hide its top.
        readonly property real headerRoom: Theme.isDark ? glow.blur + 10 : 0
        anchors.topMargin: -headerRoom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.height + 20
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: scroller.width
            // In dark the icon has its glow, a 160-point circle whose blur reaches 20 points past
            // it; the header is as tall as the circle.
            topPadding: Theme.isDark ? scroller.headerRoom - 10 : 0
            spacing: 16
            readonly property real inset: 0.05 * width

            Item {
                width: parent.width
                height: Theme.isDark ? 2 * glow.endRadius : 95
                RadialGlow {
                    id: glow
                    objectName: "tariffGlow"
                    visible: Theme.isDark
                    anchors.centerIn: parent
                    color: Theme.yellow
                    startRadius: 40
                    endRadius: 80
                    opacities: [0.28, 0.1, 0]
                    blur: 20
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 95
                    height: 95
                    radius: 47.5
                    color: Theme.accent
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "lock.shield.fill"
                        size: 46
                        color: Theme.onAccent
                    }
                }
            }

            Text {
                objectName: "tariffTitle"
                visible: text.length > 0
                x: column.inset
                width: column.width - 2 * column.inset
                text: root.model.titleLabel
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 19
                font.weight: Font.DemiBold
                color: Theme.label
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                visible: text.length > 0
                x: column.inset
                width: column.width - 2 * column.inset
                text: root.model.descriptionLabel
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 15
                color: Theme.secondaryLabel
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                x: 40
                width: column.width - 80
                height: 1
                color: Theme.separator
            }

            Column {
                objectName: "planList"
                x: column.inset
                width: column.width - 2 * column.inset
                spacing: 11
                Repeater {
                    model: root.model.plans
                    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
                    // so the tools cannot follow the ids they read; see docs/development.md.
                    // qmllint disable unqualified
                    delegate: OptionCard {
                        required property var modelData
                        objectName: "plan" + index
                        width: parent.width
                        plan: modelData
                        isSelected: root.model.selectedIndex === index
                        onTapped: root.model.select(index)
                    }
                    // qmllint enable unqualified
                }
            }

            ProminentFillButton {
                id: continueButton
                objectName: "continueButton"
                x: column.inset
                width: column.width - 2 * column.inset
                enabled: root.model.hasSelection
                cornerRadius: 20
                topPadding: 14
                bottomPadding: 14
                fill: root.model.isProcessing ? Theme.gray : Theme.accent
                textColor: Theme.onAccent
                text: root.model.continueTitle
                contentItem: Row {
                    spacing: 8
                    layoutDirection: Qt.LeftToRight
                    Item {
                        width: (continueButton.availableWidth - label.implicitWidth - (spinner.visible ? 28 : 0)) / 2
                        height: 1
                    }
                    MaterialSpinner {
                        id: spinner
                        visible: root.model.isProcessing
                        width: 20
                        height: 20
                        color: Theme.onAccent
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: label
                        text: continueButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: Theme.onAccent
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                onClicked: root.model.continueTapped()
            }

            KitButton {
                objectName: "termsLink"
                x: column.inset
                width: column.width - 2 * column.inset
                Accessible.name: qsTr("Продолжая, вы соглашаетесь с условиями.")
                background: Item {}
                contentItem: Text {
                    id: terms
                    readonly property string lead: qsTr("Продолжая, вы соглашаетесь с ")
                    readonly property string word: qsTr("условиями")
                    text: lead + word + "."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 12
                    color: Theme.finePrint
                    FontMetrics { id: termsMetrics; font: terms.font }
                    TextMetrics { id: leadMetrics; font: terms.font; text: terms.lead }
                    TextMetrics { id: wordMetrics; font: terms.font; text: terms.word }
                    // The underline marks the link. Drawn here rather than by the text: the text's own
                    // line is thinner than a pixel where the window shows the canvas smaller than its
                    // points, and then may fall between two rows of pixels and not show at all.
                    Rectangle {
                        objectName: "termsUnderline"
                        // One point, and never less than one pixel of the window (the window's size
                        // is read so that this follows the canvas's scale).
                        readonly property real pixel: {
                            const size = terms.Window.width + terms.Window.height
                            const top = terms.mapToItem(null, 0, 0)
                            const bottom = terms.mapToItem(null, 0, 100)
                            const scale = size > 0 ? (bottom.y - top.y) / 100 * Screen.devicePixelRatio : 1
                            return scale > 0 ? 1 / scale : 1
                        }
                        visible: terms.lineCount === 1
                        x: (terms.width - terms.contentWidth) / 2 + leadMetrics.advanceWidth
                        y: terms.baselineOffset + termsMetrics.underlinePosition
                        width: wordMetrics.advanceWidth
                        height: Math.max(termsMetrics.lineWidth, 1, pixel)
                        color: terms.color
                    }
                }
                onClicked: root.model.openTerms()
            }

            Text {
                objectName: "tariffFootnote"
                visible: text.length > 0
                x: column.inset
                width: column.width - 2 * column.inset
                text: root.model.footnote
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: Theme.finePrint
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { width: 1; height: 20 }
        }
    }

    GlassConfirmDialog {
        id: consent
        objectName: "consentDialog"
        anchors.fill: parent
        z: 5
        backdropSource: scroller
        title: qsTr("Автоматическое продление")
        message: qsTr("После оплаты подписка будет продлеваться автоматически — доступ не прервётся, и вам не нужно платить вручную.\n\nОтключить автосписание можно в любой момент: «Настройки» → «Управление подпиской».")
        confirmTitle: qsTr("Продолжить")
        cancelTitle: qsTr("Отмена")
        verticalButtons: true
        plainCancel: true
        icon: Component { RecurringCalendarIcon { todayColor: Theme.yellow } }
        isPresented: root.model.consentShown
        onConfirmed: root.model.confirmConsent()
        onDismissed: root.model.dismissConsent()
    }

    BottomSheet {
        id: paymentSheet
        objectName: "paymentSheet"
        anchors.fill: parent
        z: 6
        isFullHeight: true
        // Escape, in the client's window or in the payment program's, closes the page alone: the
        // tariffs stay, with the plan chosen, and the payment is checked as when the sheet is
        // closed otherwise. (That ends the payment attempt, which brings the home screen too.)
        escapeAction: () => root.model.pageEscaped()
        // qmllint disable unqualified
        content: Component {
            PaymentPage {
                url: root.model.paymentUrl
                onShown: root.model.pageShown()
                onCompleted: root.model.pageCompleted()
                onBackAtRoot: root.model.pageBackAtRoot()
            }
        }
        // qmllint enable unqualified
        onDismissed: root.model.sheetDismissed()
    }
    Binding {
        target: paymentSheet
        property: "isPresented"
        value: String(root.model.paymentUrl).length > 0
    }
}
