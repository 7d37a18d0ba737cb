import QtQuick
import Velmora.Ui

// A loader for a screen pushed over another one (a tab's screen, a chat over the support centre):
// while it holds a screen, that screen covers the one under it, which is then off the keyboard and
// off the accessibility tree, as under a sheet (the loader is a modal layer of FocusNavigator).
// The focus goes into the pushed screen when it comes or is replaced, and back to the control that
// pushed it when it goes (also when a screen pushed over another one goes); Escape asks for the
// way back.
Loader {
    id: root
    // Escape while the pushed screen is the layer on top.
    signal backRequested()
    // How many screens are pushed in the stack whose top this shows: going back down to a screen
    // gives the focus to the control that pushed the next one (see FocusNavigator).
    property int stackDepth: 1

    // Only while shown: a tab kept hidden with its pushed screen covers nothing.
    readonly property bool covering: item !== null && visible
    onCoveringChanged: FocusNavigator.setModal(root, covering)
    onItemChanged: if (covering) FocusNavigator.contentReplaced(root)
    Component.onDestruction: FocusNavigator.setModal(root, false)
    Connections {
        target: FocusNavigator
        function onEscapePressed(layer) { if (layer === root) root.backRequested() }
    }
}
