import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// The first-run onboarding: three pages in a pager, the skip button in the top-right corner and
// the footer with the page dots and the main button. The screen's state and rules live in
// OnboardingScreen; this view draws them and animates between their values. It takes the keys
// itself (the arrows, Return, Space) and those its Tab stops leave; it is no focus scope, which a
// screen reader would take for a second object with the focus beside the focused button.
Item {
    id: root
    objectName: "onboardingView"

    // Every time the screen comes on screen; once when the user finished or skipped.
    signal shown()
    signal finished()

    readonly property alias screen: screen
    // The entrance: 0 to 1 over 0.7 s.
    property real reveal: Theme.reduceMotion ? 1 : 0
    // The paging position as drawn: it follows drags at once and moves animated otherwise.
    property real shownProgress: screen.progress
    Behavior on shownProgress {
        enabled: !screen.isDragging
        NumberAnimation { duration: 380; easing.type: Easing.Bezier; easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0] }
    }

    focus: true
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Знакомство с Velmora")

    OnboardingScreen {
        id: screen
        reduceMotion: Theme.reduceMotion
        inputWindow: root.Window.window
        onShown: root.shown()
        onFinished: root.finished()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    Column {
        anchors.fill: parent

        Item {
            width: parent.width
            height: parent.height - footer.height

            OnboardingPager {
                id: pager
                anchors.fill: parent
                screen: screen
                reveal: root.reveal
            }

            OnboardingSkipButton {
                anchors.top: parent.top
                anchors.right: parent.right
                progress: root.shownProgress
                finishing: screen.finishing
                reveal: root.reveal
                onTapped: screen.skipAction()
            }
        }

        OnboardingFooter {
            id: footer
            width: parent.width
            progress: root.shownProgress
            isLast: screen.isLast
            finishing: screen.finishing
            nudgeKey: screen.ctaNudge
            reveal: root.reveal
            onTapped: screen.primaryAction()
        }
    }

    // Horizontal scroll swipes over the screen turn pages; the events go on to the pages.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            const dx = wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.angleDelta.x * 0.4
            if (dx !== 0 || wheel.phase !== Qt.NoScrollPhase)
                screen.scrolled(dx, wheel.phase)
            wheel.accepted = false
        }
    }

    // A page turned away takes its control's focus with it: the keys come back to the screen.
    Connections {
        target: screen
        function onPageChanged() {
            const at = pager.pageOf(root.Window.activeFocusItem)
            if (at >= 0 && at !== screen.page)
                root.forceActiveFocus()
        }
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Right)
            event.accepted = screen.nextPageKey()
        else if (event.key === Qt.Key_Left)
            event.accepted = screen.previousPageKey()
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            screen.primaryAction()
            event.accepted = true
        }
    }

    NumberAnimation on reveal {
        id: entrance
        running: false
        to: 1
        duration: 700
    }
    Timer {
        interval: 16
        running: !Theme.reduceMotion
        onTriggered: entrance.start()
    }

    // Once the layer holds the screen (so its owner hears `shown`), and then the keys come here.
    Component.onCompleted: Qt.callLater(() => { // qmllint disable type
        screen.appeared()
        root.forceActiveFocus()
    })
}
