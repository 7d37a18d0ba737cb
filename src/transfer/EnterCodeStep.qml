import QtQuick
import Velmora.Ui
import Velmora.Transfer

// Step 2: the five-digit code, its validity, a second code and the way back to the ID.
Column {
    id: root
    required property TransferController c
    width: parent ? parent.width : 320

    TransferHero {
        step: 2
        title: qsTr("Введите код")
        subtitle: qsTr("Откройте приложение на старом\nустройстве — там появится код")
    }
    TransferCard {
        Column {
            width: parent.width
            spacing: 14
            CodeField { c: root.c }
            TransferPill {
                objectName: "transferCodeStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                tone: root.c.statusTone
                icon: root.c.statusIcon
                text: root.c.statusText
                emphasized: root.c.statusEmphasized
            }
        }
    }
    Item { width: 1; height: 16 }
    TransferButton {
        objectName: "transferActionButton"
        text: root.c.actionTitle
        loading: root.c.actionLoading
        enabled: root.c.actionEnabled
        onClicked: root.c.pressAction()
    }
    Item { width: 1; height: 12 }
    KitButton {
        id: resendButton
        objectName: "transferResendButton"
        visible: root.c.resendText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.c.resendText
        enabled: root.c.resendEnabled
        opacity: enabled ? 1 : 0.5
        topPadding: 4
        bottomPadding: 4
        contentItem: Text {
            text: resendButton.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: Theme.secondaryLabel
        }
        onClicked: root.c.requestCodeAgain()
    }
    Item { width: 1; height: root.c.resendText.length > 0 ? 10 : 0 }
    KitButton {
        id: changeIDButton
        objectName: "transferChangeIDButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Изменить ID")
        enabled: root.c.changeIDEnabled
        topPadding: 4
        bottomPadding: 4
        contentItem: Text {
            text: changeIDButton.text
            font.pixelSize: 14
            color: Theme.secondaryLabel
        }
        onClicked: root.c.changeID()
    }
    Item { width: 1; height: 24 }
}
