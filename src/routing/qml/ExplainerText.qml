import QtQuick

// A constant text of the Smart-mode explainer.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
}
