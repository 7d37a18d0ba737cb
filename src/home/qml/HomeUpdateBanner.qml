import QtQuick
import Velmora.Ui

// The update banner: slides down and fades in when the updater has something to say, and leaves
// the same way with its last words.
HomeNoticeBanner {
    id: root
    objectName: "homeUpdateBanner"
    property var model: null
    readonly property bool wanted: !!model && model.shown
    readonly property var current: wanted ? model.banner : null
    property var held: ({})
    onCurrentChanged: if (current) held = current

    banner: held
    visible: wanted || opacity > 0
    opacity: wanted ? 1 : 0
    transform: Translate {
        y: root.wanted ? 0 : -16
        Behavior on y {
            enabled: !Theme.reduceMotion
            SpringAnimation { spring: 4; damping: 0.35; epsilon: 0.25 }
        }
    }
    Behavior on opacity {
        enabled: !Theme.reduceMotion
        NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
    }

    onAction: if (model) model.action()
    onSecondaryAction: if (model) model.secondaryAction()
    onClosed: if (model) model.close()
}
