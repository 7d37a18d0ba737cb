import QtQuick
import Velmora.Ui

// One tab of the floating tab bar: an icon over a caption, tinted while highlighted. It is a Tab
// stop while its tab is selected (or while it holds the focus): Left and Right move to the tab
// beside it and select it, Space and Enter choose it.
Item {
    id: tab
    required property var modelData
    required property int index
    // The bar the tab belongs to (IGStyleTabBar).
    required property Item bar
    readonly property bool highlighted: bar.isHighlighted(index)
    readonly property bool selected: modelData === bar.selection
    readonly property color tint: highlighted && Theme.isDark ? Theme.yellow : Theme.label
    readonly property real focusRadius: 31
    objectName: "tabButton" + index
    width: bar.tabWidth
    height: 62
    activeFocusOnTab: selected || activeFocus
    Keys.onLeftPressed: bar.stepFocus(index, -1)
    Keys.onRightPressed: bar.stepFocus(index, 1)
    Keys.onSpacePressed: bar.choose(index, true)
    Keys.onReturnPressed: bar.choose(index, true)
    Keys.onEnterPressed: bar.choose(index, true)
    Accessible.role: Accessible.PageTab
    Accessible.name: bar.labelOf(modelData)
    Accessible.selected: selected
    Accessible.onPressAction: bar.choose(index, true)

    Column {
        anchors.centerIn: parent
        spacing: 3
        SymbolImage {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: tab.bar.iconOf(tab.modelData)
            size: 26
            color: tab.tint
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, tab.width - 4)
            horizontalAlignment: Text.AlignHCenter
            text: tab.bar.labelOf(tab.modelData)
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
