#pragma once

// The application's window as a screen reader sees it: the accessibility bus of the session
// (AT-SPI over D-Bus), its accessible objects found by name and role, pressed, read and typed into.
// The application exposes its items there when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace atspi {

// One accessible object: the bus name of its application and its object path.
struct Node {
    QString service;
    QString path;
    bool operator==(const Node &) const = default;
};

// The state changes the applications announce ("enabled", "checked", ...), as a screen reader
// that asked for them hears them: it keeps its own copy of each object's state from these.
class Bus;
class StateChanges : public QObject {
    Q_OBJECT
public:
    struct Change {
        Node node;
        QString state;
        bool on = false;
        // The object's name as the change came, when the sink was given the bus to ask.
        QString name;
        // And its place in its parent then (-1: off the tree), when the sink was asked to keep it.
        int index = -1;
        // For a change of a name or a description: the text the event itself carried, which a
        // reader that keeps what it was told takes; none where it carried no text (a reader then
        // reads the object again).
        std::optional<QString> value;
    };
    // With `bus`, each change keeps the name its object had as it came (an object that goes
    // later, a row made anew, is still told apart).
    explicit StateChanges(const Bus *bus = nullptr) : m_bus(bus) {}
    // Each change also keeps its object's place in its parent as it came.
    bool keepPlaces = false;
    QList<Change> changes;
    bool heard(const Node &node, const QString &state, bool on) const;
    // How many changes of `state` to `on` came from objects named `name`.
    int count(const QString &name, const QString &state, bool on) const;

public slots:
    void received(const QDBusMessage &message);
    // A property change: a change of an object's name is kept as a change of the state "name", of
    // its description as one of "description".
    void receivedProperty(const QDBusMessage &message);

private:
    const Bus *m_bus = nullptr;
};

class Bus {
public:
    // Connects to the accessibility bus of the session bus (started on demand).
    bool connect();

    // The root of the application whose accessible name is `name`, once it has registered.
    std::optional<Node> application(const QString &name) const;

    QList<Node> children(const Node &node) const;
    // Whether the object answers a question about itself (one that has gone answers with an error).
    bool answers(const Node &node) const;
    QString name(const Node &node) const;
    // What it says besides its name (a settings row's value).
    QString description(const Node &node) const;
    // The role's name as the accessibility bus spells it: "push button", "check box", "page tab",
    // "text", "label", ...
    QString roleName(const Node &node) const;
    // Its place among its parent's children; -1 for an object its parent does not list (one off
    // the tree), or one that has gone.
    int indexInParent(const Node &node) const;
    bool isChecked(const Node &node) const;
    bool isSelected(const Node &node) const;
    // Whether it is on screen (objects of closed sheets and hidden screens may stay on the bus).
    bool isShowing(const Node &node) const;
    // Whether it takes input (a disabled button does not).
    bool isEnabled(const Node &node) const;
    // Whether it is shown at all, on screen or scrolled out of its view: it is showing, or has
    // extents (a hidden object has none).
    bool isShown(const Node &node) const;
    // Whether it has the keyboard focus, which a screen reader follows and reads out.
    bool isFocused(const Node &node) const;
    // Whether it is the active window, where a screen reader looks for the focus.
    bool isActive(const Node &node) const;
    // Where it lies on the screen; empty when it has no extents.
    QRect extents(const Node &node) const;
    // Whether it can take the keyboard focus (a Tab stop).
    bool isFocusable(const Node &node) const;
    // The whole text of a text object (a field, a label); empty when it has none.
    QString text(const Node &node) const;

    // Asks the applications for their state changes, as a screen reader does, and hands them to
    // `sink` from now on.
    bool listen(StateChanges &sink) const;
    // Asks for the windows' activations too, as a screen reader does: the applications then tell
    // of a window's "active" state as it changes.
    bool listenToWindows() const;
    // The same for the changes of objects' names, which `sink` keeps as changes of "name" (and,
    // with `descriptions`, of their descriptions, as changes of "description").
    bool listenToNames(StateChanges &sink, bool descriptions = false) const;

    // The object's first action ("Press", "Toggle", ...); false when it has none or refused.
    bool press(const Node &node) const;
    // Replaces the text of an editable object.
    bool setText(const Node &node, const QString &text) const;
    // Presses and releases a key (an X keysym: 0xff09 is Tab) as a screen reader does, through
    // the bus's device controller: it goes to the window that has the keyboard.
    bool pressKey(quint32 keysym) const;
    // Moves the mouse pointer to `at` (screen coordinates), as a user's hand does, through the
    // same controller.
    bool moveMouse(QPoint at) const;
    // Clicks the left button at `at`, as a user's hand does.
    bool click(QPoint at) const;
    // Turns the mouse wheel one notch at `at` (down, towards the end of a list, unless `up`).
    bool turnWheel(QPoint at, bool up = false) const;

    // Every object under `root` (depth first, `root` included) for which `match` holds.
    QList<Node> findAll(const Node &root, const std::function<bool(const Node &)> &match, int maxDepth = 64) const;
    // The first object under `root` named `name` (and of role `role` unless empty).
    std::optional<Node> find(const Node &root, const QString &name, const QString &role = {}) const;
    // The first object under `root` whose name contains `part`.
    std::optional<Node> findContaining(const Node &root, const QString &part, const QString &role = {}) const;
    // Names of every object under `root`, one line each with its role: for failure messages.
    QString dump(const Node &root) const;

private:
    QString textProperty(const Node &node, const QString &property) const;
    quint64 states(const Node &node) const;
    std::optional<QDBusConnection> m_bus;
};

} // namespace atspi
