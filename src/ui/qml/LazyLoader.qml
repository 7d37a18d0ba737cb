import QtQuick

// Makes its item the first time `shown` is true and keeps it from then on; while `shown` is false
// it is hidden (a Column gives it no room). For parts of a screen that start hidden, so that the
// screen does not build, lay out and draw into memory what it may never show.
Loader {
    id: root
    property bool shown: false

    visible: shown
    active: false
    onShownChanged: if (shown) root.active = true
    Component.onCompleted: if (shown) root.active = true
}
