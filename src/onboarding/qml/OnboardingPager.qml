import QtQuick
import Velmora.Onboarding

// The three pages side by side, each as large as the pager; one is shown. A horizontal drag
// (past 12 points) moves the row with the finger and, released, lands on a page; the pages' own
// taps keep working beside it. A page wholly out of the pager's view is hidden, so that a screen
// reader is not told of it (while the row moves, the two pages in view both show).
Item {
    id: root
    objectName: "onboardingPager"
    required property OnboardingScreen screen
    property real reveal: 1

    clip: true

    // Whether a page at `x` in the row lies, in part at least, in the pager's view.
    function inView(x: real): bool {
        const left = row.x + x
        return left < root.width - 0.5 && left + root.width > 0.5
    }

    // The index of the page that holds `item`, -1 when none does.
    function pageOf(item: Item): int {
        for (; item && item.parent !== row; item = item.parent) {}
        for (let i = 0; item && i < row.children.length; ++i)
            if (row.children[i] === item)
                return i
        return -1
    }

    // A row laid out by hand: a positioner would close the gap a hidden page leaves.
    Item {
        id: row
        objectName: "pagerRow"
        width: root.width * 3
        height: root.height
        x: root.screen.drag - root.width * root.screen.page
        Behavior on x {
            enabled: !root.screen.isDragging
            NumberAnimation { duration: 380; easing.type: Easing.Bezier; easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0] }
        }

        OnboardingHeroPage {
            x: 0
            width: root.width
            visible: root.inView(x)
            height: root.height
            isActive: root.screen.settledPage === 0
            reveal: root.reveal
            onDemoTapped: root.screen.demoTapped()
        }
        OnboardingSmartPage {
            x: root.width * 1
            width: root.width
            visible: root.inView(x)
            height: root.height
            isActive: root.screen.settledPage === 1
        }
        OnboardingSupportPage {
            x: root.width * 2
            width: root.width
            visible: root.inView(x)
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
