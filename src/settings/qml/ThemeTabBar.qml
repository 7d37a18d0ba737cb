pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Settings

// The three-way theme control: a capsule with a thumb that can be clicked or dragged. The choice
// is stored when the press or drag ends; the whole application follows it.
Rectangle {
    id: bar
    objectName: "themeTabBar"
    property ThemePicker picker: ThemePicker {}
    implicitHeight: 38 + 8
    radius: height / 2
    color: Theme.isDark ? Theme.alpha("white", 0.06) : Theme.alpha("black", 0.05)

    Item {
        id: track
        anchors.fill: parent
        anchors.margins: 4
        onWidthChanged: bar.picker.width = width
        Component.onCompleted: bar.picker.width = width

        Rectangle {
            objectName: "themeThumb"
            width: bar.picker.segmentWidth
            height: track.height
            radius: height / 2
            x: bar.picker.thumbOffset
            scale: bar.picker.thumbLifted ? 1.05 : 1
            color: Theme.isDark ? Theme.hex("FFDD2D") : "white"
            Behavior on x {
                enabled: !bar.picker.thumbLifted && !Theme.reduceMotion
                SpringAnimation { spring: 4; damping: 0.4 }
            }
        }
        Row {
            anchors.fill: parent
            Repeater {
                model: bar.picker.titles
                delegate: Text {
                    required property string modelData
                    required property int index
                    readonly property bool lit: index === bar.picker.highlightedIndex
                    objectName: "themeOption" + index
                    width: track.width / 3
                    height: track.height
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: lit ? Font.DemiBold : Font.Normal
                    color: lit ? "black" : (Theme.isDark ? Theme.alpha("white", 0.7) : Theme.label)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData
                    Accessible.checked: bar.picker.tags[index] === bar.picker.selection
                    Accessible.onPressAction: bar.picker.dragEnded((index + 0.5) * width)
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            property real startX: 0
            onPressed: mouse => { startX = mouse.x; bar.picker.dragChanged(startX, mouse.x) }
            onPositionChanged: mouse => bar.picker.dragChanged(startX, mouse.x)
            onReleased: mouse => bar.picker.dragEnded(mouse.x)
            onCanceled: bar.picker.dragEnded(startX)
        }
    }
}
