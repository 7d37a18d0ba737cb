import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Support

// One FAQ entry in the bottom sheet: its icon, question and answer. Bold marks and links of the
// answer are formatted after the answer text has been escaped.
Item {
    id: root
    objectName: "faqDetailView"
    property var faq // {icon, iconColor, question, answer}
    implicitWidth: 352
    implicitHeight: column.implicitHeight

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        // Scrolled text stays below the sheet's handle.
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: 24
            topPadding: 24

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 80 - 16
                SymbolImage {
                    objectName: "faqIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: -16 + 16
                    symbol: (root.faq && root.faq.icon) || ""
                    size: 48
                    color: (root.faq && root.faq.iconColor) || Theme.gray
                }
            }
            Text {
                objectName: "faqQuestion"
                x: 32
                width: parent.width - 64
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: (root.faq && root.faq.question) || ""
                textFormat: Text.PlainText
                font.pixelSize: 24
                font.weight: Font.Bold
                color: Theme.label
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                x: 40
                width: parent.width - 80
                height: 1
                color: Theme.separator
            }
            Text {
                objectName: "faqAnswer"
                x: 32
                width: parent.width - 64
                wrapMode: Text.Wrap
                textFormat: Text.RichText
                text: SupportCentre.answerRichText((root.faq && root.faq.answer) || "", Theme.isDark)
                font.pixelSize: 16
                lineHeight: 1.3
                color: Theme.secondaryLabel
                onLinkActivated: link => SupportCentre.openLink(link)
                Accessible.role: Accessible.StaticText
                Accessible.name: (root.faq && root.faq.answer) || ""
                HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
            }
            Item { width: 1; height: 40 }
        }
    }

    SheetCloseButton {
        anchors.top: parent.top
        anchors.right: parent.right
    }
}
