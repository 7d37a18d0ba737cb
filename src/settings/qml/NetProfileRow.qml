import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Settings

// One parameter row of the network-profile editor: the key (with an optional hint and the
// server mark) and its input: "text", "range" or "switch". The input reads and writes the
// editor's values; it is disabled when the server locks the key.
Item {
    id: row
    required property NetProfileEditor editor
    property string key
    property string kind: "text"
    property string fallback
    property string hint
    property real fieldWidth: 110
    property string placeholder
    // For switches: "onOff", "flag" or "spin".
    property string switchKind: "onOff"
    readonly property bool locked: editor.revision >= 0 && editor.isLocked(key)
    objectName: "np_" + key
    width: parent ? parent.width : 300
    implicitHeight: Math.max(label.implicitHeight, 30) + 20

    Column {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        width: row.width - inputs.width - 12
        spacing: 2
        Text { text: row.key; textFormat: Text.PlainText; font.pixelSize: 15; font.family: "monospace"; color: Theme.label; elide: Text.ElideRight; width: parent.width }
        Text { visible: row.hint.length > 0; text: row.hint; textFormat: Text.PlainText; font.pixelSize: 11; color: Theme.secondaryLabel; wrapMode: Text.Wrap; width: parent.width }
        Text { objectName: "serverMark"; visible: row.locked; text: qsTr("задано сервером"); font.pixelSize: 11; color: Theme.orange }
    }

    Row {
        id: inputs
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        enabled: !row.locked

        NetProfileField {
            objectName: "field"
            Accessible.name: row.key
            visible: row.kind === "text"
            width: row.fieldWidth
            placeholderText: row.placeholder
            text: row.editor.revision >= 0 ? row.editor.text(row.key, row.fallback) : ""
            onTextEdited: row.editor.setText(row.key, text)
        }
        NetProfileField {
            objectName: "lower"
            Accessible.name: row.key + " " + qsTr("от")
            visible: row.kind === "range"
            width: 60
            text: row.editor.revision >= 0 ? row.editor.rangeSide(row.key, row.fallback, false) : ""
            onTextEdited: row.editor.setRangeSide(row.key, row.fallback, false, text)
        }
        Text { visible: row.kind === "range"; anchors.verticalCenter: parent.verticalCenter; text: "–"; color: Theme.secondaryLabel }
        NetProfileField {
            objectName: "upper"
            Accessible.name: row.key + " " + qsTr("до")
            visible: row.kind === "range"
            width: 60
            text: row.editor.revision >= 0 ? row.editor.rangeSide(row.key, row.fallback, true) : ""
            onTextEdited: row.editor.setRangeSide(row.key, row.fallback, true, text)
        }
        SettingsSwitch {
            objectName: "switch"
            tint: Theme.green
            visible: row.kind === "switch"
            Accessible.name: row.key
            checked: row.editor.revision >= 0 && (row.switchKind === "flag" ? row.editor.flag(row.key)
                     : row.switchKind === "spin" ? row.editor.spin() : row.editor.onOff(row.key))
            onToggled: {
                if (row.switchKind === "flag") row.editor.setFlag(row.key, checked)
                else if (row.switchKind === "spin") row.editor.setSpin(checked)
                else row.editor.setOnOff(row.key, checked)
            }
        }
    }
}
