import QtQuick
import Velmora.Routing

// A service's icon at `size`: the remote image when the service has a usable https address and
// it has loaded, else the built-in artwork chosen by key (template artworks in `tint`).
Item {
    id: root
    property string key
    property string iconURL
    property real size: 21
    property color tint

    width: size
    height: size
    readonly property string remoteSource: ModesController.remoteIconSource(iconURL)

    Image {
        id: local
        objectName: "serviceIconLocal"
        anchors.fill: parent
        visible: remote.status !== Image.Ready
        fillMode: Image.PreserveAspectFit
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        source: ModesController.serviceIconSource(root.key, root.tint)
        smooth: true
    }
    Image {
        id: remote
        objectName: "serviceIconRemote"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: root.remoteSource
        visible: status === Image.Ready
        smooth: true
    }
    Accessible.ignored: true
}
