import QtQuick
import QtQuick.Controls

// The scroll bar of every scrolling view: the style's bar, drawn while the view moves or the
// mouse is over it. The keyboard scrolls the view itself, never through the bar: the bar is no
// Tab stop and does not tell a screen reader it could be one; it reads by its name and position.
ScrollBar {
    focusPolicy: Qt.NoFocus
    Accessible.name: orientation === Qt.Horizontal ? qsTr("Горизонтальная прокрутка") : qsTr("Прокрутка")
    Accessible.focusable: false
}
