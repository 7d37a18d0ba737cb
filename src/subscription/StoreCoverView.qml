import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The store cover's content: a spinner under a header until the store page's address is known,
// then the page in the payment browser.
Loader {
    objectName: "storeCoverView"
    sourceComponent: String(StoreLauncher.sessionUrl).length > 0 ? page : loading

    Component {
        id: page
        PaymentPage {
            url: StoreLauncher.sessionUrl
            onCompleted: StoreLauncher.pageCompleted()
            onBackAtRoot: StoreLauncher.leftWithoutPaying()
        }
    }
    Component {
        id: loading
        Item {
            SheetPageHeader {
                id: header
                width: parent.width
                title: qsTr("Детали")
                backAction: () => StoreLauncher.leftWithoutPaying()
                doneTitle: qsTr("Готово")
                doneAction: () => StoreLauncher.leftWithoutPaying()
            }
            Rectangle {
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                color: Theme.background
                MaterialSpinner {
                    objectName: "storeSpinner"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    color: Theme.secondaryLabel
                }
            }
        }
    }
}
