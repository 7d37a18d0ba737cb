import QtQuick
import QtWebEngine
import Velmora.Ui
import Velmora.Subscription

// The payment browser: a sheet header ("Детали", back, "Готово") over the payment page. Every
// navigation of the page is decided by the model; a failed load shows the error card. The
// browser never closes itself: it tells its presenter through completed() and backAtRoot().
Item {
    id: root
    objectName: "detailWebView"
    required property url url
    // Where the page is drawn: under the header, or in the item given (a window of its own that
    // lies there), at the zoom given.
    property Item pageHost: null
    property real pageZoom: 1
    readonly property real pageTop: header.height
    // Whether the page shows (not the error card in its place).
    readonly property bool pageShown: !browser.errorShown
    signal completed()
    signal backAtRoot()

    BrowserModel {
        id: browser
        objectName: "paymentBrowserModel"
        canGoBack: view.canGoBack
        // The user's keys and clicks in the page are what let a link leave it for the system.
        page: view
        onClosePlain: root.completed()
        onCloseWithoutPolling: root.backAtRoot()
        onReloadRequested: address => view.url = address
        onStopRequested: view.stop()
    }

    // Only a web page opens; for any other first address the error card stays. The page is asked
    // for in the program's language (the client's), which the engine does not send by itself.
    Component.onCompleted: {
        if (Qt.locale().name !== "C")
            view.profile.httpAcceptLanguage = Qt.locale().uiLanguages.join(",")
        if (browser.start(root.url))
            view.url = root.url
    }

    SheetPageHeader {
        id: header
        width: parent.width
        title: qsTr("Детали")
        backAction: () => browser.canGoBack ? view.goBack() : root.backAtRoot()
        doneTitle: qsTr("Готово")
        doneAction: () => root.completed()
    }

    WebEngineView {
        id: view
        objectName: "paymentWebView"
        // Tab moves through the page's own links and fields, and on past the last of them.
        readonly property bool tabsWithin: true
        // Under the error card the page (the engine's own error page) is neither read out nor a
        // Tab stop: it is not shown, and off the accessibility tree (the view's object stays on it
        // when hidden).
        visible: !browser.errorShown
        Accessible.ignored: browser.errorShown
        parent: root.pageHost ? root.pageHost : root
        y: root.pageHost ? 0 : header.height
        width: parent.width
        height: parent.height - y
        zoomFactor: root.pageZoom
        settings.javascriptCanOpenWindows: false
        settings.localContentCanAccessFileUrls: false
        settings.localContentCanAccessRemoteUrls: false
        // Every link of another scheme comes to the model's decision, which never lets the engine
        // open one itself.
        settings.unknownUrlSchemePolicy: WebEngineSettings.AllowAllUnknownUrlSchemes

        onNavigationRequested: request => {
            const allowed = browser.decide(request.url, request.isMainFrame, request.navigationType)
            if (allowed)
                request.accept()
            else
                request.reject()
        }
        // The page is given no permission (location, notifications, camera, microphone, the
        // screen): each request is refused as it comes, rather than left waiting for an answer.
        onFeaturePermissionRequested: (securityOrigin, feature) => view.grantFeaturePermission(securityOrigin, feature, false)
        // A link for a new window opens here, under the same rules.
        onNewWindowRequested: request => {
            const type = request.userInitiated ? BrowserModel.LinkClicked : BrowserModel.Other
            if (browser.decide(request.requestedUrl, true, type))
                view.url = request.requestedUrl
        }
        onLoadingChanged: info => {
            if (info.status === WebEngineView.LoadStartedStatus)
                browser.loadStarted()
            else if (info.status === WebEngineView.LoadSucceededStatus)
                browser.loadFinished()
            else if (info.status === WebEngineView.LoadFailedStatus)
                browser.loadFailed(info.errorCode, info.errorDomain, info.url, info.isErrorPage)
            else if (info.status === WebEngineView.LoadStoppedStatus)
                browser.loadStopped()
        }
    }
    // A file to save (which no one accepts, so the engine drops it) ends the navigation to it.
    Connections {
        target: view.profile
        function onDownloadRequested(download) { browser.downloadRequested(download.url) }
    }

    // The load-error card over the page.
    PaymentErrorCard {
        visible: browser.errorShown
        y: header.height
        width: parent.width
        height: parent.height - y
        codeText: browser.errorCodeText
        onRetryClicked: browser.retry()
        onCloseClicked: browser.closeTapped()
    }
}
