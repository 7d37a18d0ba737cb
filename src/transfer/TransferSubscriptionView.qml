import QtQuick
import Velmora.Ui
import Velmora.Transfer

// The subscription transfer sheet: the header and the step the controller is on, in a scroll
// view. Shown in a bottom sheet by the home screen and the settings tab.
Rectangle {
    id: root
    objectName: "transferSubscriptionView"
    property TransferController controller: TransferController {}
    readonly property var c: controller

    color: Theme.groupedBackground
    implicitWidth: 352
    implicitHeight: 627

    Component.onCompleted: c.handleAppear()

    function close() { BottomSheetEnvironment.dismiss(root) }

    SheetPageHeader {
        id: header
        width: parent.width
        title: root.c.headerTitle
    }

    Flickable {
        id: scroller
        objectName: "transferScroll"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: stepLoader.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Loader {
            id: stepLoader
            objectName: "transferStep"
            readonly property real columnWidth: Math.min(480, scroller.width - 40)
            x: (scroller.width - columnWidth) / 2
            width: columnWidth
            sourceComponent: {
                switch (root.c.step) {
                case TransferController.HasSubscription: return hasSubscription
                case TransferController.EnterCode: return enterCode
                case TransferController.Failure: return failure
                case TransferController.Success: return success
                default: return enterID
                }
            }
            // The incoming step rises 24 from below while it fades in.
            onLoaded: {
                scroller.contentY = 0
                if (!Theme.reduceMotion) entrance.restart()
            }
            ParallelAnimation {
                id: entrance
                NumberAnimation { target: stepLoader.item; property: "opacity"; from: 0; to: 1; duration: 300 }
                NumberAnimation {
                    target: stepLoader.item; property: "y"; from: 24; to: 0; duration: 400
                    easing.type: Easing.OutBack; easing.overshoot: 0.6
                }
            }
        }
    }

    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    Component { id: enterID; EnterIDStep { c: root.c } } // qmllint disable unqualified
    Component { id: enterCode; EnterCodeStep { c: root.c } } // qmllint disable unqualified
    Component { id: hasSubscription; HasSubscriptionStep { c: root.c; onCloseRequested: root.close() } } // qmllint disable unqualified
    Component { id: failure; FailureStep { c: root.c; onCloseRequested: root.close() } } // qmllint disable unqualified
    Component { id: success; SuccessStep { c: root.c; onCloseRequested: root.close() } } // qmllint disable unqualified
}
