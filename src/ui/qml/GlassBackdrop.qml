import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Velmora.Ui

// Frosted glass: what lies under this item in `source` (the content the overlay stands on),
// blurred, tinted and clipped to a rounded rectangle of `cornerRadius`.
Item {
    id: root
    property Item source
    property real cornerRadius: 0
    property color tint: Theme.glassTint

    // Where this item lies in the source. Its ancestors move it without telling it (a card
    // sliding in, a toast growing), so it looks again before every frame it is shown in.
    property rect area: Qt.rect(0, 0, width, height)
    function refreshArea() {
        if (!source || !visible)
            return
        const p = root.mapToItem(source, 0, 0)
        const next = Qt.rect(p.x, p.y, width, height)
        if (next.x !== area.x || next.y !== area.y || next.width !== area.width || next.height !== area.height)
            area = next
    }
    Component.onCompleted: refreshArea()
    Connections {
        target: root.Window.window
        function onAfterAnimating() { root.refreshArea() }
    }

    ShaderEffectSource {
        id: snapshot
        anchors.fill: parent
        sourceItem: root.source
        sourceRect: root.area
        visible: false
        live: true
        recursive: false
    }
    FastBlur {
        id: blurred
        anchors.fill: parent
        source: snapshot
        radius: 48
        visible: false
    }
    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.cornerRadius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        source: blurred
        maskSource: mask
    }
    Rectangle {
        objectName: "glassTint"
        anchors.fill: parent
        radius: root.cornerRadius
        color: root.tint
        border.width: 1
        border.color: Theme.alpha(Theme.primary, Theme.isDark ? 0.14 : 0.08)
    }
}
