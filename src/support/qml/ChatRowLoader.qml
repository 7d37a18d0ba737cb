import QtQuick

// A row of the chat list, made by the component its kind names; the made item reads `row` here,
// and the words it is named with on the accessibility tree.
Loader {
    property var row
    property string words
}
