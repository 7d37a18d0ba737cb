import QtQuick
import Velmora.Ui
import Velmora.Transfer

// What went wrong (or the good news that a subscription is already here), with the wait the
// service asks for, one retry and a close button.
Column {
    id: root
    required property TransferController c
    signal closeRequested()
    width: parent ? parent.width : 320
    readonly property color tint: c.failureTone === "green" ? Theme.successGreen
                                  : c.failureTone === "orange" ? Theme.orange : Theme.red

    Item { width: 1; height: 44 }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 96
        height: 96
        radius: 48
        color: Theme.alpha(root.tint, Theme.isDark ? 0.20 : 0.14)
        Accessible.ignored: true
        SymbolImage {
            objectName: "failureIcon"
            anchors.centerIn: parent
            symbol: root.c.errorIcon
            size: 48
            color: root.tint
        }
    }
    Item { width: 1; height: 24 }
    Text {
        objectName: "failureTitle"
        x: 8
        width: parent.width - 16
        text: root.c.errorTitle
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 24
        font.weight: Font.Bold
        color: Theme.label
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 10 }
    Text {
        objectName: "failureMessage"
        x: 12
        width: parent.width - 24
        text: root.c.errorMessage
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 1.12
        font.pixelSize: 15
        color: Theme.secondaryLabel
        Accessible.name: text
    }
    Item { width: 1; height: 24 }
    TransferPill {
        objectName: "failureWait"
        visible: root.c.failureWaitText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        tone: "orange"
        icon: "clock"
        text: root.c.failureWaitText
        emphasized: true
    }
    Item { width: 1; height: root.c.failureWaitText.length > 0 ? 20 : 0 }
    TransferButton {
        objectName: "failureRetryButton"
        visible: root.c.retryVisible
        text: root.c.retryTitle
        loading: root.c.isRequestingCode
        enabled: root.c.retryEnabled
        onClicked: root.c.performRetry()
    }
    Item { width: 1; height: root.c.retryVisible ? 14 : 0 }
    KitButton {
        id: closeButton
        objectName: "failureCloseButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Закрыть")
        topPadding: 6
        bottomPadding: 6
        contentItem: Text {
            text: closeButton.text
            font.pixelSize: 16
            font.weight: Font.Medium
            color: Theme.secondaryLabel
        }
        onClicked: root.closeRequested()
    }
    Item { width: 1; height: 24 }
}
