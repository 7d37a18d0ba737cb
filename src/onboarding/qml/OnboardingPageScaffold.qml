import QtQuick
import Velmora.Onboarding

// One page: a 52-point row for the skip button, the illustration squeezed into the height that
// is left, a gap, the title and subtitle, and a bottom reserve.
Item {
    id: root
    property string title
    property string subtitle
    property real reveal: 1
    property real gap: 36
    property real bottomReserve: 26
    default property alias illustration: slot.data

    clip: true
    readonly property real contentWidth: Math.min(width - 40, 424)
    readonly property real illustrationHeight: Math.max(0, height - 52 - bottomReserve - gap - text.height)
    // The illustration's own height before scaling.
    readonly property real natural: slot.childrenRect.height
    readonly property real fit: OnbMath.fitHeightScale(natural, illustrationHeight)
    readonly property real free: height - 52 - bottomReserve - gap - text.height - natural * fit

    Item {
        id: slotFrame
        readonly property real e: OnbMath.reveal(root.reveal, 0, 0.5)
        y: 52 + Math.max(0, root.free / 2)
        width: root.width
        height: root.natural * root.fit
        opacity: e
        transform: [
            Scale { origin.x: root.width / 2; xScale: root.fit; yScale: root.fit },
            Scale { origin.x: root.width / 2; origin.y: slotFrame.height / 2; xScale: 0.96 + 0.04 * slotFrame.e; yScale: xScale },
            Translate { y: 24 * (1 - slotFrame.e) }
        ]
        Item {
            id: slot
            width: root.width
            height: childrenRect.height
        }
    }

    OnboardingPageText {
        id: text
        anchors.horizontalCenter: parent.horizontalCenter
        y: slotFrame.y + slotFrame.height + root.gap
        width: root.width
        title: root.title
        subtitle: root.subtitle
        scaleFactor: OnbMath.fitScale(root.contentWidth)
        reveal: root.reveal
    }
}
