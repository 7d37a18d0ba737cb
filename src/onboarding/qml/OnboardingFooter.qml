pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// The page dots and the main button under the pages: "Далее", "Поехали" on the last page, a
// check mark while the onboarding closes. The button pulses when nudged.
Item {
    id: root
    objectName: "onboardingFooter"
    property real progress: 0
    property bool isLast: false
    property bool finishing: false
    property int nudgeKey: 0
    property real reveal: 1
    signal tapped()

    implicitHeight: column.height + 18

    function pulse(peak, duration, back) {
        pulseAnimation.stop()
        cta.nudge = 1
        nudgeUp.to = peak
        nudgeUp.duration = duration
        nudgeBack.duration = back
        pulseAnimation.start()
    }
    onNudgeKeyChanged: if (nudgeKey !== 0 && !Theme.reduceMotion) pulse(1.04, 140, 160)
    onIsLastChanged: if (isLast && !Theme.reduceMotion) pulse(1.03, 160, 310)

    SequentialAnimation {
        id: pulseAnimation
        NumberAnimation { id: nudgeUp; target: cta; property: "nudge"; easing.type: Easing.InOutQuad }
        NumberAnimation { id: nudgeBack; target: cta; property: "nudge"; to: 1; easing.type: Easing.OutBack }
    }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(root.width - 48, 432)
        spacing: 18

        Item {
            id: dots
            objectName: "onboardingDots"
            readonly property real e: OnbMath.reveal(root.reveal, 0.42, 0.5)
            width: 44
            height: 6
            anchors.horizontalCenter: parent.horizontalCenter
            opacity: e
            transform: Translate { y: 10 * (1 - dots.e) }
            Accessible.ignored: true
            Row {
                anchors.centerIn: parent
                spacing: 6
                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        width: OnbMath.dotWidth(root.progress, index)
                        height: 6
                        radius: 3
                        color: Theme.onbTextPrimary
                        opacity: OnbMath.dotOpacity(root.progress, index)
                    }
                }
            }
        }

        Item {
            id: cta
            objectName: "onboardingPrimaryButton"
            property real nudge: 1
            readonly property real e: OnbMath.reveal(root.reveal, 0.48, 0.5)
            width: parent.width
            height: 52
            opacity: e
            property real press: tap.pressed ? 0.96 : 1
            Behavior on press { SpringAnimation { spring: 6; damping: 0.6; epsilon: 0.001 } }
            scale: nudge * press
            transform: Translate { y: 12 * (1 - cta.e) }
            // A Tab stop; Space, Return and Enter press it, as they do anywhere on the onboarding.
            activeFocusOnTab: true
            readonly property real focusRadius: 16
            Keys.onSpacePressed: root.tapped()
            Keys.onReturnPressed: root.tapped()
            Keys.onEnterPressed: root.tapped()
            Accessible.role: Accessible.Button
            Accessible.name: root.finishing ? qsTr("Готово") : root.isLast ? qsTr("Поехали") : qsTr("Далее")
            Accessible.onPressAction: root.tapped()

            Rectangle {
                anchors.fill: parent
                radius: 16
                color: Theme.onbCtaFill
            }
            Text {
                objectName: "onboardingPrimaryLabel"
                anchors.centerIn: parent
                text: root.isLast ? qsTr("Поехали") : qsTr("Далее")
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: Theme.onbCtaText
                opacity: root.finishing ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 160 } }
                Behavior on text {
                    SequentialAnimation {
                        NumberAnimation { duration: 110; property: "opacity"; to: 0 }
                        PropertyAction { }
                        NumberAnimation { duration: 110; property: "opacity"; to: 1 }
                    }
                }
            }
            SymbolImage {
                anchors.centerIn: parent
                symbol: "checkmark"
                size: 20
                color: Theme.onbCtaText
                opacity: root.finishing ? 1 : 0
                scale: root.finishing ? 1 : 0.6
                Behavior on scale { SpringAnimation { spring: 4; damping: 0.3; epsilon: 0.001 } }
                Behavior on opacity { NumberAnimation { duration: 160 } }
            }
            MouseArea {
                id: tap
                anchors.fill: parent
                onClicked: root.tapped()
            }
        }
    }
}
