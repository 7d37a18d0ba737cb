import QtQuick
import Velmora.Ui

// A button that answers a dialog. The keyboard comes to it by Tab; a click takes no focus, or a
// screen reader would be told of the button just before the dialog goes with it, and ask about it
// gone.
KitButton {
    focusPolicy: Qt.TabFocus
}
