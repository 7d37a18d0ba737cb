import QtQuick
import QtQuick.Window
import Velmora.Shell
import Velmora.Ui

// The main window: the 393 x 700 canvas scaled to the window, which keeps that ratio.
Window {
    id: window
    required property TabRouter router
    // The update prompts' layer, from the updates module; none in pictures and tests of the shell.
    property url updateGate
    // The home screen's update banner over the application's updater; none shows no banner.
    property var updateBanner: null
    // The login item (isEnabled, setEnabled(), refresh()) where the desktop shows no tray, whose
    // menu holds its switch otherwise: the Settings screen shows the switch; none shows none.
    property var loginItem: null
    // The first-run onboarding flow (isActive, isLayerVisible, layerOpacity, layerScale,
    // shown(), dismiss()); none means no onboarding.
    property var onboarding: null
    readonly property bool onboardingActive: onboarding !== null && onboarding.isActive
    // The version check's verdict (showForceScreen); none means no forced update.
    property var updateStatus: null
    // A forced update is the whole canvas: no tabs, no store cover and no onboarding behind it.
    readonly property bool forceUpdate: updateStatus !== null && updateStatus.showForceScreen

    // The tabs built once the onboarding is over take the keyboard: their first control has the
    // focus.
    onOnboardingActiveChanged: if (!onboardingActive) Qt.callLater(() => FocusNavigator.focusFirstStop(canvas)) // qmllint disable type

    objectName: "mainWindow"
    title: "Velmora"
    width: 352
    height: 627
    // A screen may ask for its own backdrop (the support chat does); otherwise the theme's.
    color: router.hasCanvasColor ? router.canvasColor : Theme.groupedBackground

    WindowCanvas {
        id: canvas
        objectName: "canvas"

        // The tabs are built only once the onboarding is over.
        Loader {
            objectName: "mainContent"
            anchors.fill: parent
            active: !window.onboardingActive && !window.forceUpdate
            // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
            // so the tools cannot follow the ids they read; see docs/development.md.
            // qmllint disable unqualified
            sourceComponent: MainTabView {
                router: window.router
                updateBanner: window.updateBanner
                loginItem: window.loginItem
            }
            // qmllint enable unqualified
        }

        // The store cover, over every tab.
        Loader {
            objectName: "storeCoverLoader"
            anchors.fill: parent
            active: !window.forceUpdate
            source: "qrc:/qt/qml/Velmora/Subscription/StoreCover.qml"
        }

        // The update prompts, above everything else of the window's content.
        Loader {
            objectName: "updateGateLoader"
            anchors.fill: parent
            // The soft prompt is part of the main content, not shown while the onboarding is; the
            // forced one replaces everything, the onboarding included.
            active: String(window.updateGate) !== "" && (!window.onboardingActive || window.forceUpdate)
            source: window.updateGate
        }

        // The onboarding layer over all of the content; it fades out and grows a little as it leaves.
        Loader {
            id: onboardingLayer
            objectName: "onboardingLayer"
            anchors.fill: parent
            z: 1
            active: window.onboarding !== null && window.onboarding.isLayerVisible && !window.forceUpdate
            source: "qrc:/qt/qml/Velmora/Onboarding/OnboardingView.qml"
            opacity: window.onboarding ? window.onboarding.layerOpacity : 1
            scale: window.onboarding ? window.onboarding.layerScale : 1
            Behavior on opacity {
                NumberAnimation {
                    duration: 280
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0]
                }
            }
            Behavior on scale {
                NumberAnimation {
                    duration: 280
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0]
                }
            }
            Connections {
                target: onboardingLayer.item
                ignoreUnknownSignals: true
                function onShown() { window.onboarding.shown() }
                function onFinished() { window.onboarding.dismiss() }
            }
        }
    }

    Binding {
        target: window.router
        property: "effectiveDark"
        value: Theme.isDark
    }

    OverlayHostView {
        backdropSource: canvas
    }

    // Over everything, so that no layer hides it.
    FocusRing {}
}
