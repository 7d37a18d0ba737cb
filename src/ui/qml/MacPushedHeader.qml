import QtQuick
import Velmora.Ui

// The header bar of a pushed screen: a round back button, optional trailing buttons (its
// children), and an optional centred title with a subtitle, on the screen's canvas colour.
Rectangle {
    id: root
    property string title
    property string subtitle
    property color canvas: Theme.isDark ? "black" : Theme.groupedBackground
    default property alias trailing: trailingRow.data
    signal back()

    implicitHeight: 44
    height: 44
    color: canvas

    HeaderCircleButton {
        objectName: "pushedBackButton"
        x: 16 - 5
        anchors.verticalCenter: parent.verticalCenter
        symbol: "chevron.backward"
        Accessible.name: qsTr("Назад")
        onClicked: root.back()
    }
    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 16 - 5
        anchors.verticalCenter: parent.verticalCenter
    }
    Column {
        objectName: "pushedTitle"
        visible: root.title.length > 0
        anchors.centerIn: parent
        width: parent.width - 120
        Text {
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: Theme.label
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            visible: root.subtitle.length > 0
            text: root.subtitle
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
