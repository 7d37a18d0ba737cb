import QtQuick
import Velmora.Ui
import Velmora.Transfer

// Step 1: the old device's ID and the code request.
Column {
    id: root
    required property TransferController c
    width: parent ? parent.width : 320

    TransferHero {
        step: 1
        title: qsTr("Введите ID устройства")
        subtitle: qsTr("Введите ID с предыдущего устройства,\nчтобы запросить код переноса")
        illustrationSize: 64
    }

    TransferCard {
        Column {
            width: parent.width
            spacing: 10
            Text {
                text: qsTr("ID СТАРОГО УСТРОЙСТВА")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: Theme.secondaryLabel
            }
            Rectangle {
                id: field
                width: parent.width
                height: 54
                radius: 14
                color: Theme.isDark ? Theme.hex("3A3A3C") : Theme.hex("F2F2F7")
                border.width: 1.5
                border.color: root.c.idLength === 36 ? Theme.successGreen
                              : idInput.activeFocus ? Theme.accent : "transparent"
                Behavior on border.color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 200 } }

                Text {
                    id: idPlaceholder
                    visible: idInput.text.length === 0
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    text: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: Theme.alpha(Theme.secondaryLabel, 0.55)
                }
                TextInput {
                    id: idInput
                    objectName: "transferIDField"
                    x: 14
                    width: parent.width - 14 - 46
                    anchors.verticalCenter: parent.verticalCenter
                    clip: true
                    // Unfocused, the ID shows from its start.
                    autoScroll: activeFocus
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: Theme.label
                    selectionColor: Theme.alpha(Theme.accent, 0.4)
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    // Typed as well as pasted: a Tab stop, its ring round the whole field.
                    activeFocusOnTab: true
                    readonly property Item focusFrame: field
                    readonly property real focusRadius: field.radius
                    text: root.c.inputID
                    Accessible.role: Accessible.EditableText
                    Accessible.name: qsTr("ID старого устройства")
                    // The form of an ID, drawn in the empty field.
                    Accessible.description: idPlaceholder.text
                    onTextEdited: root.c.inputID = text
                    onActiveFocusChanged: root.c.idFieldFocused = activeFocus
                    onAccepted: root.c.submitID()
                    // The controller keeps at most 36 characters: show what it kept.
                    Connections {
                        target: root.c
                        function onChanged() {
                            if (idInput.text !== root.c.inputID) idInput.text = root.c.inputID
                            if (!root.c.idFieldFocused && idInput.activeFocus) idInput.focus = false
                        }
                    }
                }
                KitButton {
                    objectName: "transferPasteButton"
                    width: 36
                    height: 36
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.c.inputID.length === 0 ? qsTr("Вставить") : qsTr("Очистить")
                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: root.c.inputID.length === 0 ? "doc.on.clipboard" : "xmark.circle.fill"
                            size: root.c.inputID.length === 0 ? 17 : 18
                            color: root.c.inputID.length === 0 ? Theme.label : Theme.secondaryLabel
                        }
                    }
                    onClicked: root.c.pasteOrClearID()
                }
            }
            Row {
                objectName: "transferIDValidation"
                spacing: 6
                SymbolImage {
                    visible: root.c.idLength !== 0 ? root.c.idLength === 36 : true
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: root.c.idLength === 36 ? "checkmark.circle" : "info.circle"
                    size: 13
                    color: root.c.idLength === 36 ? Theme.successGreen : Theme.secondaryLabel
                }
                Text {
                    objectName: "transferIDValidationText"
                    width: Math.min(implicitWidth, field.width - 19)
                    wrapMode: Text.WordWrap
                    text: root.c.idLength === 36 ? qsTr("ID корректный")
                          : root.c.idLength > 0 ? qsTr("%1 / 36 символов").arg(root.c.idLength)
                          : qsTr("На старом устройстве: Настройки → Скопировать ID")
                    font.pixelSize: 13
                    font.weight: root.c.idLength === 36 ? Font.Medium : Font.Normal
                    color: root.c.idLength === 36 ? Theme.successGreen : Theme.secondaryLabel
                    Accessible.name: text
                }
            }
        }
    }
    Item { width: 1; height: 20 }
    TransferButton {
        objectName: "transferRequestButton"
        text: root.c.requestButtonTitle
        loading: root.c.isRequestingCode
        enabled: root.c.canRequest
        onClicked: root.c.submitID()
    }
    Item { width: 1; height: 24 }
}
