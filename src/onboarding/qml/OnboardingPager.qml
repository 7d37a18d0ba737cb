import QtQuick
import Velmora.Onboarding

// The three pages side by side, each as large as the pager; one is shown. A horizontal drag
// (past 12 points) moves the row with the finger and, released, lands on a page; the pages' own
// taps keep working beside it.
Item {
    id: root
    objectName: "onboardingPager"
    required property OnboardingScreen screen
    property real reveal: 1

    clip: true

    Row {
        id: row
        objectName: "pagerRow"
        height: root.height
        x: root.screen.drag - root.width * root.screen.page
        Behavior on x {
            enabled: !root.screen.isDragging
            NumberAnimation { duration: 380; easing.type: Easing.Bezier; easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0] }
        }

        OnboardingHeroPage {
            width: root.width
            height: root.height
            isActive: root.screen.settledPage === 0
            reveal: root.reveal
            onDemoTapped: root.screen.demoTapped()
        }
        OnboardingSmartPage {
            width: root.width
            height: root.height
            isActive: root.screen.settledPage === 1
        }
        OnboardingSupportPage {
            width: root.width
            height: root.height
            isActive: root.screen.settledPage === 2
        }
    }

    DragHandler {
        id: drag
        target: null
        yAxis.enabled: false
        dragThreshold: 12
        onTranslationChanged: if (active) root.screen.dragChanged(translation.x, root.width)
        onActiveChanged: {
            // Where the motion would end: the translation carried on by its speed.
            if (!active) root.screen.dragEnded(translation.x + centroid.velocity.x * 0.2, root.width)
        }
        onCanceled: root.screen.dragCancelled()
    }
}
