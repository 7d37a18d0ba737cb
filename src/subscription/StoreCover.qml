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
        StoreCoverView {}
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
