import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// A page's centred title and subtitle, at the one text scale that fits every page.
Column {
    id: root
    property string title
    property string subtitle
    property real scaleFactor: 1
    property real reveal: 1

    spacing: 12
    readonly property real textWidth: Math.min(width - 40, 424)

    Text {
        id: titleText
        objectName: "onboardingTitle"
        readonly property real e: OnbMath.reveal(root.reveal, 0.24, 0.5)
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.textWidth
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Math.round(28 * root.scaleFactor)
        font.weight: Font.Bold
        font.letterSpacing: -0.3 * root.scaleFactor
        color: Theme.onbTextPrimary
        opacity: e
        transform: Translate { y: 14 * (1 - titleText.e) }
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        id: subtitleText
        objectName: "onboardingSubtitle"
        readonly property real e: OnbMath.reveal(root.reveal, 0.32, 0.5)
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.textWidth
        text: root.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Math.round(16 * root.scaleFactor)
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.round(16 * root.scaleFactor * 1.2 + 4 * root.scaleFactor)
        color: Theme.onbTextSecondary
        opacity: e
        transform: Translate { y: 14 * (1 - subtitleText.e) }
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
