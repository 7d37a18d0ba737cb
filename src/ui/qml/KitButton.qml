import QtQuick
import Velmora.Ui

// The kit's button without platform chrome: screens give it a face (contentItem, background).
// It answers the screen reader's press action.
KitButtonBase {
    id: control
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
}
