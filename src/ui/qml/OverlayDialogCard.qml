import QtQuick
import Velmora.Ui

// One dialog of the overlay presenter as a centred card: illustration, title, message, link and
// buttons on a glass card. It draws what `model` (an OverlayHostModel) holds and sends presses
// back to it; Escape and Return with no button focused belong to the host view.
Item {
    id: root
    required property OverlayHostModel model
    property Item backdropSource

    readonly property real cardWidth: Math.min(320, Math.max(0, width - 80))
    readonly property real innerWidth: cardWidth - 48
    // Side by side when the layout allows it and the titles fit on one line each. The buttons of
    // a row share its width equally, so each must hold the widest title.
    readonly property bool useRow: {
        if (model.forceVertical)
            return false
        const buttons = model.rowButtons
        let widest = 0
        for (let i = 0; i < buttons.length; ++i)
            widest = Math.max(widest, Math.ceil(metrics.advanceWidth(buttons[i].title)) + 28)
        return buttons.length * widest + Math.max(0, buttons.length - 1) * 12 <= innerWidth
    }

    implicitHeight: card.height
    height: card.height
    // The focus comes in on the title (FocusNavigator), which a screen reader reads first; where
    // Return gives the cancel button, on that button (the dialog is read out with it).
    readonly property bool opensOnTitle: !model.cancelIsDefault
    property Item cancelButton: null
    readonly property Item opensOn: model.cancelIsDefault ? cancelButton : null
    // While the dialog takes no input yet, no key does anything in it, Tab neither (FocusNavigator).
    readonly property bool holdsKeys: !root.model.takesInput

    FontMetrics {
        id: metrics
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }

    LiquidGlassCard {
        objectName: "dialogCardBackground"
        anchors.fill: card
        cornerRadius: Theme.radiusCard
        forceOpaque: root.model.opaqueCard
        backdropSource: root.backdropSource
    }

    Column {
        id: card
        objectName: "dialogCard"
        width: root.cardWidth
        x: (root.width - width) / 2
        topPadding: 24
        bottomPadding: 24
        leftPadding: 24
        rightPadding: 24
        spacing: 16
        Accessible.role: Accessible.Dialog
        Accessible.name: root.model.title
        Accessible.description: root.model.message

        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: root.model.iconKind.length > 0
            visible: active
            sourceComponent: root.model.iconKind === "tile" ? tileIcon
                           : root.model.iconKind === "screenHint" ? hintIcon : badgeIcon
        }
        Text {
            id: title
            objectName: "dialogTitle"
            width: root.innerWidth
            text: root.model.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 19
            font.weight: Font.DemiBold
            color: Theme.label
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "dialogMessage"
            visible: root.model.hasMessage
            width: root.innerWidth
            text: root.model.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 15
            color: Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        KitButton {
            id: link
            objectName: "dialogLink"
            visible: root.model.hasLink
            enabled: !root.model.working
            width: root.innerWidth
            topPadding: 6
            bottomPadding: 6
            text: root.model.linkTitle
            contentItem: Text {
                text: link.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.linkGray
            }
            onClicked: root.model.pressLink()
        }
        Item {
            width: root.innerWidth
            height: 4 + buttonArea.height
            Loader {
                id: buttonArea
                y: 4
                width: parent.width
                sourceComponent: root.useRow ? rowLayout : stackLayout
            }
        }
    }

    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    Component { id: badgeIcon; OverlayIconBadge { symbol: root.model.iconSymbol; tint: root.model.iconTint.valid ? root.model.iconTint : "transparent" } } // qmllint disable unqualified
    Component { id: tileIcon; OverlayIconTile { symbol: root.model.iconSymbol } } // qmllint disable unqualified
    // The screen hint by address: its module (Qt5Compat.GraphicalEffects, which brings Qt's
    // run-time shader compiler) is loaded the first time a dialog shows it.
    // qmllint disable unqualified
    Component {
        id: hintIcon
        Loader {
            id: hint
            source: "OverlayMacScreenHint.qml"
            Binding {
                target: hint.item
                when: hint.status === Loader.Ready
                property: "animated"
                value: root.model.iconAnimated
            }
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: rowLayout
        Row {
            objectName: "dialogButtonRow"
            spacing: 12
            Repeater {
                model: root.model.rowButtons
                delegate: OverlayDialogButton {
                    required property var modelData
                    entry: modelData
                    width: (root.innerWidth - 12 * (root.model.rowButtons.length - 1)) / root.model.rowButtons.length
                    working: root.model.working
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    onClicked: root.model.press(entry.index)
                    Component.onCompleted: if (entry.shortcut === "escape") root.cancelButton = this
                    Component.onDestruction: if (root.cancelButton === this) root.cancelButton = null
                }
            }
        }
    }
    Component {
        id: stackLayout
        Column {
            objectName: "dialogButtonStack"
            spacing: 10
            Repeater {
                model: root.model.stackButtons
                delegate: OverlayDialogButton {
                    required property var modelData
                    entry: modelData
                    width: root.innerWidth
                    working: root.model.working
                    onClicked: root.model.press(entry.index)
                    Component.onCompleted: if (entry.shortcut === "escape") root.cancelButton = this
                    Component.onDestruction: if (root.cancelButton === this) root.cancelButton = null
                }
            }
        }
    }
    // qmllint enable unqualified
}
