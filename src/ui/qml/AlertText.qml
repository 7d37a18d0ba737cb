import QtQuick
import Velmora.Ui

// A message that comes up by itself: an error under a field, a toast. A screen reader reads it out
// when it appears and when `announce()` is called (a new message, or the same one given again);
// in a scrolling view it scrolls into sight as it appears, clear of the floating tab bar. See
// Announcer.
Text {
    id: root
    // Room kept free under it in a scrolling view.
    property real bottomRoom: 110
    // It comes up with what it lies in (a card shown whole, its words set first): the window tells
    // a screen reader that it shows, with its name, and it is not told again.
    property bool shownWithItsParent: false
    readonly property bool shown: visible && text.length > 0

    function announce() {
        Announcer.announce(root)
    }

    textFormat: Text.PlainText
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    onShownChanged: {
        if (!shown)
            return
        Announcer.reveal(root, root.bottomRoom)
        if (shownWithItsParent)
            Announcer.announceMade(root)
        else
            announce()
    }
}
