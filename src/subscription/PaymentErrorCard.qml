import QtQuick
import Velmora.Ui

// The card shown in place of a payment page that could not be shown: the page did not load, or
// the payment browser could not start. "Повторить" and "Закрыть" are left to the page's owner.
// A screen reader hears the error as it shows, with its code, as the client's other errors.
Rectangle {
    id: root
    objectName: "paymentErrorCard"
    // "Код: WEB-..." for a page that failed to load; empty when there is no code to read out.
    property string codeText
    signal retryClicked()
    signal closeClicked()

    color: Theme.background

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 12

        AlertText {
            objectName: "paymentErrorMessage"
            width: parent.width
            text: qsTr("Не удалось открыть оплату")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: Theme.label
            shownWithItsParent: true
            Accessible.name: root.codeText.length > 0 ? text + ". " + root.codeText : text
        }
        Text {
            objectName: "paymentErrorCode"
            visible: text.length > 0
            width: parent.width
            text: root.codeText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: Theme.secondaryLabel
            // Read out with the message.
            Accessible.ignored: true
        }
        Item { width: 1; height: 8 }
        ProminentFillButton {
            objectName: "paymentRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            text: qsTr("Повторить")
            onClicked: root.retryClicked()
        }
        ProminentFillButton {
            objectName: "paymentCloseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            fill: Theme.cancelFill
            textColor: Theme.label
            text: qsTr("Закрыть")
            onClicked: root.closeClicked()
        }
    }
}
