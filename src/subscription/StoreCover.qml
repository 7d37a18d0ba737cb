import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The store cover over the main window: up while the store launcher has a session, first with a
// spinner, then with the store page in the payment browser. When it has gone, the launcher hears
// of it and tells the rest of the application why.
BottomSheet {
    id: root
    objectName: "storeCover"
    isFullHeight: true
    z: 20

    content: Component {
        Loader {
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
    }
    // Closed by a gesture: the user left without paying.
    onDismissed: {
        StoreLauncher.leftWithoutPaying()
        StoreLauncher.handleCoverDismissed()
    }

    Binding {
        target: root
        property: "isPresented"
        value: StoreLauncher.sessionActive
    }
}
