import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// "Пропустить" in the top-right corner; it fades out as the last page comes in.
Item {
    id: root
    objectName: "onboardingSkipButton"
    property real progress: 0
    property bool finishing: false
    property real reveal: 1
    signal tapped()

    readonly property bool usable: OnbMath.skipEnabled(progress, finishing)
    width: capsule.width + 16
    height: 52
    opacity: OnbMath.skipVisibility(progress, finishing) * OnbMath.reveal(reveal, 0.5, 0.5)
    Behavior on opacity { enabled: root.finishing; NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }
    enabled: usable
    // A Tab stop while it can be pressed; Space, Return and Enter press it, as a click does.
    activeFocusOnTab: usable
    readonly property Item focusFrame: capsule
    readonly property real focusRadius: capsule.radius
    Keys.onSpacePressed: if (root.usable) root.tapped()
    Keys.onReturnPressed: if (root.usable) root.tapped()
    Keys.onEnterPressed: if (root.usable) root.tapped()
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Пропустить")
    Accessible.ignored: !OnbMath.skipAccessible(progress)
    Accessible.onPressAction: if (root.usable) root.tapped()

    Rectangle {
        id: capsule
        anchors.verticalCenter: parent.verticalCenter
        width: label.implicitWidth + 32
        height: label.implicitHeight + 16
        radius: height / 2
        color: Theme.cardSurface
        scale: tap.pressed ? 0.96 : 1
        Behavior on scale { SpringAnimation { spring: 6; damping: 0.6; epsilon: 0.001 } }
        Text {
            id: label
            anchors.centerIn: parent
            text: qsTr("Пропустить")
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.Medium
            color: Theme.alpha(Theme.onbTextPrimary, 0.85)
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            onClicked: root.tapped()
        }
    }
}
