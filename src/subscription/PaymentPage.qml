import QtQuick
import Velmora.Ui
import Velmora.Subscription

// The payment page in a sheet. The browser is a program of its own, started with the page and
// ended with it, so that the web engine's memory goes when the page is closed; its window lies
// over this page. Under it, while it starts, the page's header and a spinner; in its place, when
// it could not start or ended early, the error card: "Повторить" starts it again, "Закрыть" leaves.
Item {
    id: root
    property url url
    signal completed()
    signal backAtRoot()
    signal shown()

    PaymentBrowserProcess {
        id: browser
        objectName: "paymentBrowser"
        anchors.fill: parent
        url: root.url
        onShown: root.shown()
        onCompleted: root.completed()
        onBackAtRoot: root.backAtRoot()
    }

    // While the program's window lies over the page the window's own focus rests on the program's
    // place, which names nothing, not on this header hidden under it (where the sheet opened it):
    // the window coming back would name a title no one sees before the program names its focus.
    // Whether or not this window is active as the program's window comes up (the program took the
    // keyboard from it as it came): the focus such a window keeps is no active focus to look for.
    Connections {
        target: browser
        function onStateChanged() {
            if (browser.windowOnPage)
                browser.forceActiveFocus()
        }
    }

    // The program's window shows a header of its own over this one: while it lies over the page,
    // this one is neither a Tab stop nor read out a second time.
    SheetPageHeader {
        id: header
        objectName: "paymentPageHeader"
        visible: !browser.windowOnPage
        width: parent.width
        title: qsTr("Детали")
        backAction: () => root.backAtRoot()
        doneTitle: qsTr("Готово")
        doneAction: () => root.completed()
    }
    Rectangle {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: Theme.background
        MaterialSpinner {
            objectName: "paymentSpinner"
            visible: !browser.failed && !browser.windowShown
            anchors.centerIn: parent
            width: 32
            height: 32
            color: Theme.secondaryLabel
        }
    }
    PaymentErrorCard {
        visible: browser.failed
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        onRetryClicked: browser.retry()
        onCloseClicked: root.backAtRoot()
    }
}
