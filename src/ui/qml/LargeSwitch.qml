import QtQuick
import Velmora.Ui

// The large switch of the home screen, as drawn: a 104 x 60 track, green when on, and its knob.
// It takes no input: the control or the row that holds it does. `position` places the knob (0 off,
// 1 on); a user gives it its own motion with a Behavior on it.
Rectangle {
    id: root
    property bool on: false
    property real position: on ? 1 : 0

    implicitWidth: 104
    implicitHeight: 60
    radius: height / 2
    color: on ? Theme.green : Theme.gray4
    Behavior on color { ColorAnimation { duration: 180 } }
    Accessible.ignored: true

    Rectangle {
        width: root.height - 10
        height: width
        radius: width / 2
        y: 5
        x: 5 + root.position * (root.width - width - 10)
        color: "white"
    }
}
