import QtQuick

// A row of the chat list, made by the component its kind names; the made item reads `row` here.
// An item of the list on the accessibility tree: what it made says the row.
Loader {
    property var row
    Accessible.role: Accessible.ListItem
}
