import QtQuick
import Velmora.Ui
import Velmora.Updates

// What the main window lays over its content for the version check's prompt: the blocking update
// screen in place of everything, or the soft screen with its skip button, fading in and out.
Item {
    id: gate
    objectName: "updateGate"
    readonly property bool force: UpdateStatus.showForceScreen
    readonly property bool soft: UpdateStatus.showSoftScreen

    // The screen is made the first time it shows (most launches never show it); the fade belongs to
    // its loader, so that it fades in the first time as every other.
    LazyLoader {
        objectName: "forceUpdateLoader"
        anchors.fill: parent
        shown: gate.force || gate.soft
        visible: opacity > 0
        opacity: gate.force || gate.soft ? 1 : 0
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
        }
        // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
        // so the tools cannot follow the ids they read; see docs/development.md.
        // qmllint disable unqualified
        sourceComponent: ForceUpdateScreen {
            title: UpdateStatus.title
            message: UpdateStatus.message
            buttonText: UpdateStatus.mainButton
            hintText: UpdateStatus.hint
            skipButtonText: UpdateStatus.laterButton
            hasSkip: gate.soft && !gate.force
            webLink: UpdateStatus.webLink
            onUpdateClicked: UpdateStatus.updateTapped()
            onSkipClicked: UpdateStatus.skipTapped()
            onWebClicked: url => UpdateStatus.openWebLink(url)
        }
        // qmllint enable unqualified
    }
}
