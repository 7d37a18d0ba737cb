import QtQuick

// The canvas every screen of the client is laid out on: 393 x 700 points, centred in the item
// that holds it (a window's content) and scaled uniformly to fit it. The main window and the
// gallery's windows show their screens on it, so that a gallery picture is what the window shows.
Item {
    width: 393
    height: 700
    anchors.centerIn: parent
    scale: parent ? Math.min(parent.width / width, parent.height / height) : 1
}
