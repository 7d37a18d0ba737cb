pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Ui
import Velmora.Settings

// The network-profile editor: the server's notice, six sections of parameters, and apply/reset.
Rectangle {
    id: view
    objectName: "netProfileView"
    property NetProfileEditor editor: NetProfileEditor {}
    color: Theme.groupedBackground

    Component.onCompleted: editor.checkAccessAndLoad()
    // The keys the server set, as one line ("mtu, obfuscation_mode").
    function listed(keys) {
        return keys.join(", ")
    }
    Connections {
        target: view.editor
        function onDismissRequested() { BottomSheetEnvironment.dismiss(view) }
    }

    SheetPageHeader { id: header; width: parent.width; title: qsTr("Параметры обфускации"); z: 1 }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: header.height
        // The rows scroll away under the header, not over its title.
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: KitScrollBar {}

        Column {
            id: column
            x: 16
            width: parent.width - 32
            spacing: 18
            topPadding: 12
            bottomPadding: 12

            InsetGroupedSection {
                objectName: "serverNotice"
                width: column.width
                visible: view.editor.serverKeys.length > 0
                Column {
                    spacing: 4
                    Text { text: qsTr("Часть параметров задана сервером"); font.pixelSize: 14; font.weight: Font.DemiBold; color: Theme.label }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: view.listed(view.editor.serverKeys); textFormat: Text.PlainText; font.pixelSize: 12; color: Theme.secondaryLabel }
                }
            }

            InsetGroupedSection {
                width: column.width
                header: qsTr("Обфускация")
                Column {
                    id: obfuscation
                    objectName: "np_obfuscation_mode"
                    spacing: 8
                    readonly property bool locked: view.editor.revision >= 0 && view.editor.isLocked("obfuscation_mode")
                    Row {
                        width: parent.width
                        Text { text: "obfuscation_mode"; font.pixelSize: 15; color: Theme.label; width: parent.width - mark.width }
                        Text { id: mark; visible: obfuscation.locked; text: qsTr("задано сервером"); font.pixelSize: 11; color: Theme.orange }
                    }
                    Rectangle {
                        width: parent.width
                        height: 34
                        radius: 9
                        color: Theme.alpha(Theme.gray, 0.18)
                    Row {
                        x: 2; y: 2
                        enabled: !obfuscation.locked
                        width: parent.width - 4
                        Repeater {
                            model: ["QUIC_MAIN", "QUIC_V2", "Legacy", "STUN"]
                            delegate: KitButton {
                                id: modeButton
                                required property string modelData
                                required property int index
                                readonly property bool chosen: view.editor.revision >= 0 && view.editor.obfuscationMode() === index
                                objectName: "mode" + index
                                width: parent.width / 4
                                height: 30
                                // One of four chosen: a screen reader says which.
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modelData
                                Accessible.checkable: true
                                Accessible.checked: chosen
                                background: Rectangle { radius: 7; color: modeButton.chosen ? (Theme.isDark ? Theme.gray3 : "white") : "transparent" }
                                contentItem: Text { text: modeButton.modelData; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; font.pixelSize: 12; color: Theme.label }
                                onClicked: view.editor.setObfuscationMode(index)
                            }
                        }
                    }
                    }
                    Text {
                        objectName: "stunNote"
                        visible: view.editor.showsStunNote
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: qsTr("STUN: MTU туннеля ограничивается 1350 автоматически, пока сервер не получит фикс паддинга (R3.1)")
                        font.pixelSize: 11; color: Theme.secondaryLabel
                    }
                }
                NetProfileRow { editor: view.editor; key: "mode_pool"; hint: qsTr("ротация формата на хопе: 0,1,2,3 или имена; off = выкл"); placeholder: "off"; fieldWidth: 140 }
            }

            InsetGroupedSection {
                width: column.width
                header: qsTr("Крипто")
                NetProfileRow { editor: view.editor; key: "keyed_prf"; kind: "switch"; hint: qsTr("стойкая маска структурных байт") }
                NetProfileRow { editor: view.editor; key: "antiprobe"; kind: "switch"; hint: qsTr("keyed-тег в SCID") }
            }

            InsetGroupedSection {
                width: column.width
                header: qsTr("emit — заголовок и паддинг")
                NetProfileRow { editor: view.editor; key: "emit_dcid_len"; kind: "range"; fallback: "8-8"; hint: qsTr("диапазон lo–hi") }
                NetProfileRow { editor: view.editor; key: "emit_scid_len"; kind: "range"; fallback: "8-8"; hint: qsTr("диапазон lo–hi") }
                NetProfileRow { editor: view.editor; key: "emit_spin"; kind: "switch"; switchKind: "spin"; hint: qsTr("рандомизация spin-бита") }
                NetProfileRow { editor: view.editor; key: "emit_pad_handshake"; kind: "range"; fallback: "150-1000"; hint: qsTr("диапазон lo–hi") }
                NetProfileRow { editor: view.editor; key: "emit_pad_transport"; kind: "range"; fallback: "0-200"; hint: qsTr("диапазон lo–hi") }
                NetProfileRow { editor: view.editor; key: "emit_first_n_padding"; fallback: "0" }
                NetProfileRow { editor: view.editor; key: "emit_mtu_budget"; fallback: "1440" }
                NetProfileRow { editor: view.editor; key: "emit_inner_mtu_cap"; fallback: "0" }
                NetProfileRow { editor: view.editor; key: "emit_profile_version"; fallback: "1" }
            }

            InsetGroupedSection {
                width: column.width
                header: qsTr("timing — тайминги")
                NetProfileRow { editor: view.editor; key: "timing_keepalive_jitter"; fallback: "0" }
                NetProfileRow { editor: view.editor; key: "timing_rekey"; kind: "range"; fallback: "120-120"; hint: qsTr("диапазон lo–hi") }
                NetProfileRow { editor: view.editor; key: "timing_retransmit_base"; fallback: "200" }
                NetProfileRow { editor: view.editor; key: "timing_retransmit_cap"; fallback: "60000" }
                NetProfileRow { editor: view.editor; key: "timing_retransmit_giveup"; fallback: "150000" }
                NetProfileRow { editor: view.editor; key: "timing_profile_version"; fallback: "1" }
            }

            InsetGroupedSection {
                width: column.width
                header: qsTr("autoselect — автовыбор (R3.5 «Варнель»)")
                NetProfileRow { id: autoselect; editor: view.editor; key: "autoselect"; kind: "switch"; switchKind: "flag"; hint: qsTr("сам находит рабочую пару порт+режим и держится за неё") }
                NetProfileRow {
                    editor: view.editor; key: "hop_silence_timeout"; fallback: "5"; fieldWidth: 70
                    hint: qsTr("секунд тишины до переезда живой сессии, 0 — не переезжать")
                    visible: view.editor.revision >= 0 && view.editor.flag("autoselect")
                }
            }

            InsetGroupedSection {
                width: column.width
                header: qsTr("hop — ротация портов")
                NetProfileRow { editor: view.editor; key: "port_pool"; fieldWidth: 140; hint: qsTr("напр. 443-668 или 443,444,446") }
                NetProfileRow { editor: view.editor; key: "hop_enabled"; kind: "switch" }
                NetProfileRow { editor: view.editor; key: "hop_on_nohandshake"; kind: "switch"; hint: qsTr("хоп после N провалов") }
                NetProfileRow { editor: view.editor; key: "hop_interval_min"; fallback: "30" }
                NetProfileRow { editor: view.editor; key: "hop_interval_max"; fallback: "45" }
                NetProfileRow { editor: view.editor; key: "hop_fail_threshold"; fallback: "3" }
            }

            Column {
                x: 4
                width: column.width - 8
                spacing: 10
                ProminentFillButton {
                    objectName: "applyButton"
                    width: parent.width
                    text: qsTr("Применить")
                    fill: Theme.hex("FFCC00")
                    textColor: "black"
                    cornerRadius: 16
                    enabled: !view.editor.applying
                    onClicked: view.editor.apply()
                }
                KitButton {
                    objectName: "resetButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 6; bottomPadding: 6
                    Accessible.name: qsTr("Сбросить локальные")
                    background: null
                    contentItem: Text { text: qsTr("Сбросить локальные"); font.pixelSize: 15; font.weight: Font.Medium; color: Theme.red }
                    onClicked: view.editor.resetLocal()
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Локальные значения применяются поверх дефолтов движка; параметры, присланные бэкендом, перекрывают локальные.")
                    font.pixelSize: 12; color: Theme.secondaryLabel
                }
            }
        }
    }
}
