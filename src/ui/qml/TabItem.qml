import QtQuick
import Velmora.Ui

// One tab of the floating tab bar: an icon over a caption, tinted while highlighted. It is a Tab
// stop while its tab is selected (or while it holds the focus): Left and Right move to the tab
// beside it and select it, Space and Enter choose it.
Item {
    id: tab
    // Set by the bar: whether the tab is highlighted and selected, its caption and its icon.
    property bool highlighted: false
    property bool selected: false
    property string label
    property string icon
    readonly property color tint: highlighted && Theme.isDark ? Theme.yellow : Theme.label
    readonly property real focusRadius: 31
    // Left or Right (step -1 or 1), and Space, Enter or the screen reader's press.
    signal stepped(int step)
    signal chosen()
    height: 62
    activeFocusOnTab: selected || activeFocus
    Keys.onLeftPressed: tab.stepped(-1)
    Keys.onRightPressed: tab.stepped(1)
    Keys.onSpacePressed: tab.chosen()
    Keys.onReturnPressed: tab.chosen()
    Keys.onEnterPressed: tab.chosen()
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: tab.chosen()

    Column {
        anchors.centerIn: parent
        spacing: 3
        SymbolImage {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: tab.icon
            size: 26
            color: tab.tint
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, tab.width - 4)
            horizontalAlignment: Text.AlignHCenter
            text: tab.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
            color: tab.tint
            Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 200 } }
        }
    }
}
