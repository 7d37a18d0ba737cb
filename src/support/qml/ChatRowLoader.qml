import QtQuick

// A row of the chat list, made by the component its kind names; the made item reads `row` here.
Loader {
    property var row
}
