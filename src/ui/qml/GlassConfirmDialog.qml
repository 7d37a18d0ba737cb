import QtQuick
import Velmora.Ui

// A confirmation asked in the application's own card over a dimmed backdrop, up while
// `isPresented` is: fill the screen with it and bind the flag to its owner's. The dialog never
// writes the flag (that would cut the binding, and the owner's next request would show nothing):
// it reports the answer, confirmed() for the confirm button, dismissed() for cancel, Escape and a
// tap on the backdrop, and the owner lowers its flag on either.
Item {
    id: root
    property bool isPresented: false
    property string title
    property string message
    property string confirmTitle
    property string cancelTitle: qsTr("Отмена")
    property bool isDestructive: false
    property bool verticalButtons: false
    property Component icon
    property bool plainCancel: false
    property bool opaqueCard: false
    property Item backdropSource
    signal confirmed()
    signal dismissed()

    readonly property int fade: 300
    anchors.fill: parent
    z: 999
    visible: isPresented || backdrop.opacity > 0

    // While up, the keyboard stays in the card (the focus goes back where it was when it goes) and
    // Escape cancels. A screen reader follows the keyboard focus: the title takes it as the card
    // appears (the card opens on its title), and nothing in the card before it.
    onIsPresentedChanged: FocusNavigator.setModal(cardHolder, isPresented)
    Component.onDestruction: FocusNavigator.setModal(cardHolder, false)
    Connections {
        target: FocusNavigator
        function onEscapePressed(layer) { if (layer === cardHolder) root.dismiss() }
    }

    function dismiss() { dismissed() }
    function confirm() { confirmed() }

    Rectangle {
        id: backdrop
        objectName: "confirmBackdrop"
        anchors.fill: parent
        color: Theme.dim
        opacity: root.isPresented ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: root.fade } }
        MouseArea {
            anchors.fill: parent
            enabled: root.isPresented
            onClicked: root.dismiss()
            // Nor does the wheel reach the screen behind.
            onWheel: wheel => wheel.accepted = true
        }
    }

    Item {
        id: cardHolder
        readonly property bool opensOnTitle: true
        width: Math.min(320, root.width - 80)
        height: column.height
        anchors.centerIn: parent
        opacity: root.isPresented ? 1 : 0
        scale: root.isPresented || Theme.reduceMotion ? 1 : 1.08
        Behavior on opacity { NumberAnimation { duration: root.fade } }
        Behavior on scale { NumberAnimation { duration: root.fade; easing.type: Easing.OutCubic } }

        Rectangle {
            id: opaqueBackground
            anchors.fill: parent
            visible: root.opaqueCard || Theme.reduceTransparency || !root.backdropSource
            radius: Theme.radiusCard
            color: root.opaqueCard ? Theme.cardSurface : Theme.reduceTransparency ? Theme.reducedTransparencyCard : Theme.cardSurface
        }
        KitShadow {
            anchors.fill: opaqueBackground
            source: opaqueBackground
            z: -1
            radius: 24
            verticalOffset: 10
            color: Theme.alpha("black", Theme.isDark ? 0.5 : 0.18)
        }
        // By address, made the first time the card shows frosted: the blur's module
        // (Qt5Compat.GraphicalEffects, which brings Qt's run-time shader compiler) is loaded then.
        Loader {
            id: glassLoader
            anchors.fill: parent
            visible: !opaqueBackground.visible
            active: root.visible && !opaqueBackground.visible
            source: "GlassBackdrop.qml"
        }
        Binding {
            target: glassLoader.item
            when: glassLoader.status === Loader.Ready
            property: "source"
            value: root.backdropSource
        }
        Binding {
            target: glassLoader.item
            when: glassLoader.status === Loader.Ready
            property: "cornerRadius"
            value: Theme.radiusCard
        }
        // The card takes its own clicks (its texts, its padding, the gaps between its buttons):
        // a click that misses a button by a little must not reach the backdrop and cancel.
        MouseArea {
            anchors.fill: parent
            enabled: root.isPresented
            onWheel: wheel => wheel.accepted = true
        }

        Column {
            id: column
            objectName: "confirmCard"
            width: parent.width
            spacing: 16
            Accessible.role: Accessible.Dialog
            Accessible.name: root.title

            Column {
                width: parent.width
                topPadding: 20
                leftPadding: 20
                rightPadding: 20
                spacing: 8
                Item {
                    width: parent.width - 40
                    visible: root.icon !== null
                    height: iconLoader.item ? iconLoader.height + 4 : 0
                    Loader {
                        id: iconLoader
                        anchors.horizontalCenter: parent.horizontalCenter
                        sourceComponent: root.icon
                    }
                }
                Text {
                    objectName: "confirmTitle"
                    width: parent.width - 40
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: Theme.label
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "confirmMessage"
                    visible: root.message.length > 0
                    width: parent.width - 40
                    text: root.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 13
                    color: Theme.secondaryLabel
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Item {
                width: parent.width
                height: buttons.height + 16
                Grid {
                    id: buttons
                    x: 16
                    width: parent.width - 32
                    columns: root.verticalButtons ? 1 : 2
                    spacing: root.verticalButtons ? 10 : 12
                    layoutDirection: Qt.LeftToRight
                    readonly property real cellWidth: root.verticalButtons ? width : (width - 12) / 2

                    // Stacked: confirm on top; side by side: cancel on the left.
                    ConfirmButton {
                        objectName: root.verticalButtons ? "confirmButton" : "cancelButton"
                        width: buttons.cellWidth
                        text: root.verticalButtons ? root.confirmTitle : root.cancelTitle
                        isConfirm: root.verticalButtons
                        plainCancel: root.plainCancel
                        destructive: root.isDestructive
                        enabled: root.isPresented
                        onClicked: root.verticalButtons ? root.confirm() : root.dismiss()
                    }
                    ConfirmButton {
                        objectName: root.verticalButtons ? "cancelButton" : "confirmButton"
                        width: buttons.cellWidth
                        text: root.verticalButtons ? root.cancelTitle : root.confirmTitle
                        isConfirm: !root.verticalButtons
                        plainCancel: root.plainCancel
                        destructive: root.isDestructive
                        enabled: root.isPresented
                        onClicked: root.verticalButtons ? root.dismiss() : root.confirm()
                    }
                }
            }
        }
    }

    component ConfirmButton: DialogButton {
        id: button
        property bool isConfirm
        property bool plainCancel
        property bool destructive
        readonly property bool plain: !isConfirm && plainCancel
        implicitHeight: Math.max(50, implicitContentHeight)
        background: Rectangle {
            radius: height / 2
            color: button.isConfirm ? (button.destructive ? Theme.red : (Theme.isDark ? Theme.hex("F9D32D") : Theme.ink))
                 : button.plain ? "transparent"
                 : (Theme.isDark ? Qt.rgba(0.18, 0.18, 0.18, 1) : Qt.rgba(0.8, 0.8, 0.8, 1))
            opacity: button.down ? 0.8 : 1
        }
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: button.isConfirm ? (button.destructive || !Theme.isDark ? "white" : "black")
                 : button.plain ? Theme.secondaryLabel : Theme.label
        }
    }
}
