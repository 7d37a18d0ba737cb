/*
 * Reads and drives other programs' user interfaces over the accessibility bus, with blocking D-Bus
 * calls. Bus::connect has to succeed first; until then queries give empty results and actions
 * return false. A node is a bus name plus an object path: application() finds a program's root,
 * the find methods walk down from it, and the nodes found are passed to the queries and actions.
 * For events, a listen method connects a StateChanges object to a signal and registers the event
 * kind, after which its slots append records that heard() and count() search.
 */
#include "atspi.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>

namespace atspi {

namespace {

// Used both as the interface of the calls and as the first argument of a property read, which
// names the interface that owns the property.
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// Serves as the registry's bus name and also as the interface of its RegisterEvent method.
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Bits of the state set (AtspiStateType).
constexpr int kStateActive = 1;
constexpr int kStateChecked = 4;
constexpr int kStateEnabled = 8;
constexpr int kStateFocusable = 11;
constexpr int kStateFocused = 12;
constexpr int kStateSelected = 23;
constexpr int kStateShowing = 25;
// The limit for one call, not for a whole walk: a program that hangs can cost this much for each
// question put to it.
constexpr int kCallTimeoutMs = 3000;

// Errors and time-outs come back as a message of another type, so callers check for ReplyMessage
// before they read arguments. The blocking mode does not run the event loop, so signals that
// arrive meanwhile reach the StateChanges slots only once the loop runs again.
QDBusMessage call(const QDBusConnection &bus, const Node &node, const QString &interface, const QString &method,
                  const QVariantList &args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// Asks the registry to pass the applications' events of `kind` (an AT-SPI event name) on to
// this connection, as a screen reader does.
bool registerEvent(const QDBusConnection &bus, const QString &kind)
{
    // The empty list and the empty text leave the request unrestricted by property or application.
    const QDBusMessage reply = call(bus, {kRegistry, QStringLiteral("/org/a11y/atspi/registry")}, kRegistry,
                                    QStringLiteral("RegisterEvent"), {kind, QStringList(), QString()});
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Unpacks an array of (bus name, object path) pairs, the form in which the bus passes references
// to accessibles.
QList<Node> readNodes(const QVariant &value)
{
    QList<Node> nodes;
    // The const matters: it selects the reading overloads of beginArray and beginStructure. On a
    // non-const QDBusArgument, beginStructure() would be the writing one.
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString service;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> service >> path;
        arg.endStructure();
        nodes.append({service, path.path()});
    }
    arg.endArray();
    return nodes;
}

} // namespace

// The accessibility bus is separate from the session bus, which is only asked for its address.
// m_bus is set as the last step, so after a failed first attempt the other methods still see no
// connection.
bool Bus::connect()
{
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Waits up to 10 seconds instead of the usual 3, which leaves time for a service that is
    // started on demand.
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 10'000);
    if (!address.isValid() || address.value().isEmpty()) return false;
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("velmora-e2e-a11y"));
    if (!bus.isConnected()) return false;
    m_bus = bus;
    return true;
}

// The children of the registry's root are the running applications. The first with exactly this
// name is returned; a program that has not registered yet gives nullopt, so a caller may have to
// ask again.
std::optional<Node> Bus::application(const QString &appName) const
{
    if (!m_bus) return std::nullopt;
    for (const Node &app : children({kRegistry, kRootPath}))
        if (name(app) == appName) return app;
    return std::nullopt;
}

// An empty list may mean no children, an error or a node that is gone. answers() helps to tell
// these apart.
QList<Node> Bus::children(const Node &node) const
{
    if (!m_bus) return {};
    const QDBusMessage reply = call(*m_bus, node, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return readNodes(reply.arguments().constFirst());
}

// Uses GetRole as a sign of life: the role itself is ignored, only the arrival of a proper reply
// counts.
bool Bus::answers(const Node &node) const
{
    return m_bus && call(*m_bus, node, kAccessible, QStringLiteral("GetRole")).type() == QDBusMessage::ReplyMessage;
}

QString Bus::textProperty(const Node &node, const QString &property) const
{
    if (!m_bus) return {};
    const QDBusMessage reply = call(*m_bus, node, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kAccessible, property});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the text
    // can be read.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

QString Bus::name(const Node &node) const
{
    return textProperty(node, QStringLiteral("Name"));
}

QString Bus::description(const Node &node) const
{
    return textProperty(node, QStringLiteral("Description"));
}

QString Bus::roleName(const Node &node) const
{
    if (!m_bus) return {};
    const QDBusMessage reply = call(*m_bus, node, kAccessible, QStringLiteral("GetRoleName"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().toString();
}

// Returns -1 on failure, because 0 is the valid index of a first child.
int Bus::indexInParent(const Node &node) const
{
    if (!m_bus) return -1;
    const QDBusMessage reply = call(*m_bus, node, kAccessible, QStringLiteral("GetIndexInParent"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
    return reply.arguments().constFirst().toInt();
}

// The state set arrives as 32-bit words, lowest first, and is joined into one 64-bit number. On
// failure it is 0, so the is... methods below then answer false, just as for a state that is off.
quint64 Bus::states(const Node &node) const
{
    if (!m_bus) return 0;
    const QDBusMessage reply = call(*m_bus, node, kAccessible, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    quint64 bits = 0;
    int word = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        quint32 value = 0;
        arg >> value;
        // The cast must come before the shift, since moving a 32-bit value by 32 is undefined. Bit
        // 0 of the second word becomes bit 32. Further words are still read, so that the loop
        // reaches the end, but not used.
        if (word < 2) bits |= quint64(value) << (32 * word);
        ++word;
    }
    arg.endArray();
    return bits;
}

bool Bus::isChecked(const Node &node) const
{
    // The constant is a bit position, not a mask: 4 selects the value 16. Each of these methods
    // asks the program afresh, so two calls in a row may see different moments.
    return states(node) & (quint64(1) << kStateChecked);
}

bool Bus::isSelected(const Node &node) const
{
    return states(node) & (quint64(1) << kStateSelected);
}

bool Bus::isShowing(const Node &node) const
{
    return states(node) & (quint64(1) << kStateShowing);
}

bool Bus::isEnabled(const Node &node) const
{
    return states(node) & (quint64(1) << kStateEnabled);
}

// Accepts a node without the showing state if it has a non-empty rectangle. The second call is
// made only when the state is off, and a failed one yields an empty rectangle, which counts as not
// shown.
bool Bus::isShown(const Node &node) const
{
    return isShowing(node) || !extents(node).isEmpty();
}

QRect Bus::extents(const Node &node) const
{
    if (!m_bus) return {};
    // In screen coordinates.
    const QDBusMessage reply =
        call(*m_bus, node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {quint32(0)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, w = 0, h = 0;
    arg.beginStructure();
    arg >> x >> y >> w >> h;
    arg.endStructure();
    return QRect(x, y, w, h);
}

bool Bus::isFocused(const Node &node) const
{
    return states(node) & (quint64(1) << kStateFocused);
}

bool Bus::isActive(const Node &node) const
{
    return states(node) & (quint64(1) << kStateActive);
}

bool Bus::isFocusable(const Node &node) const
{
    return states(node) & (quint64(1) << kStateFocusable);
}

// Matches the exact node, whereas count() goes by the name recorded on arrival and so adds up
// changes from different nodes that share a name.
bool StateChanges::heard(const Node &node, const QString &state, bool on) const
{
    return std::any_of(changes.begin(), changes.end(),
                       [&](const Change &c) { return c.node == node && c.state == state && c.on == on; });
}

int StateChanges::count(const QString &name, const QString &state, bool on) const
{
    return int(std::count_if(changes.begin(), changes.end(),
                             [&](const Change &c) { return c.name == name && c.state == state && c.on == on; }));
}

// Records one state change: the first argument is the state's name, the second is non-zero when it
// was switched on. Shorter messages are ignored. Sender and path of the signal together form the
// node.
void StateChanges::received(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2) return;
    const Node node{message.service(), message.path()};
    // The name is fetched by a call from inside the slot, so it is the name at handling time and
    // is empty if the node no longer answers. The place costs another call and stays -1 unless
    // keepPlaces is set.
    changes.append({node, args.at(0).toString(), args.at(1).toInt() != 0, m_bus ? m_bus->name(node) : QString(),
                    m_bus && keepPlaces ? m_bus->indexInParent(node) : -1, std::nullopt});
}

// Records name and description changes in the same list as state changes, under the state "name"
// or "description" and with `on` set to true. heard() and count() must be asked with those values.
void StateChanges::receivedProperty(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    const QString property = args.isEmpty() ? QString() : args.at(0).toString();
    const bool name = property == QLatin1String("accessible-name");
    if (!name && property != QLatin1String("accessible-description")) return;
    const Node node{message.service(), message.path()};
    // (The value comes as the event's variant.)
    QVariant value = args.value(3);
    // value(3) yields an invalid variant when the message is shorter, where at(3) would be out of
    // range. One layer of D-Bus variant is then removed if present.
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // The text is kept only if the event carried a string, so nullopt stays distinct from an empty
    // text. The name next to it is asked for separately and may already be newer than the one in
    // the event.
    changes.append({node, name ? QStringLiteral("name") : QStringLiteral("description"), true,
                    m_bus ? m_bus->name(node) : QString(), m_bus && keepPlaces ? m_bus->indexInParent(node) : -1,
                    value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt});
}

bool Bus::listenToNames(StateChanges &sink, bool descriptions) const
{
    if (!m_bus) return false;
    // connect() is not const, so it is called on a copy; copies of a QDBusConnection share the
    // same connection.
    QDBusConnection bus = *m_bus;
    // Empty service and path match signals from any sender and object. The slot is connected
    // before the registration, so that events sent right after it are not lost.
    if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                     QStringLiteral("PropertyChange"), &sink, SLOT(receivedProperty(QDBusMessage))))
        return false;
    return registerEvent(bus, QStringLiteral("object:property-change:accessible-name")) &&
           (!descriptions || registerEvent(bus, QStringLiteral("object:property-change:accessible-description")));
}

// Only registers the event kind; no slot is connected here, so this call alone adds no records.
bool Bus::listenToWindows() const
{
    return m_bus && registerEvent(*m_bus, QStringLiteral("window:activate"));
}

// Delivers the state changes of all applications, not of one. Tests pick out theirs by node or
// name.
bool Bus::listen(StateChanges &sink) const
{
    if (!m_bus) return false;
    QDBusConnection bus = *m_bus;
    if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                     QStringLiteral("StateChanged"), &sink, SLOT(received(QDBusMessage))))
        return false;
    return registerEvent(bus, QStringLiteral("object:state-changed"));
}

// The offsets 0 and -1 ask for the whole text. A node without the Text interface answers with an
// error, which gives an empty string.
QString Bus::text(const Node &node) const
{
    if (!m_bus) return {};
    const QDBusMessage reply =
        call(*m_bus, node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().toString();
}

// The key goes to whatever has the keyboard focus, not to a given node. True means that the
// controller took the request, not that a program reacted to it.
bool Bus::pressKey(quint32 keysym) const
{
    if (!m_bus) return false;
    constexpr quint32 kKeySym = 3; // ATSPI_KEY_SYM: press and release the key of that symbol
    // Qt derives the D-Bus signature from the C++ types of the arguments, so the key symbol is
    // cast to int while kKeySym stays unsigned. Other types would not match the method.
    const QDBusMessage reply =
        call(*m_bus, {kRegistry, QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller")},
             QStringLiteral("org.a11y.atspi.DeviceEventController"), QStringLiteral("GenerateKeyboardEvent"),
             {int(keysym), QString(), kKeySym});
    return reply.type() == QDBusMessage::ReplyMessage;
}

namespace {

// A pointer event of the bus's device controller at `at`: "abs" moves the pointer there, "b4c" and
// "b5c" click the wheel's buttons (up and down) there.
bool mouseEvent(const QDBusConnection &bus, QPoint at, const QString &event)
{
    const QDBusMessage reply = call(bus, {kRegistry, QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller")},
                                    QStringLiteral("org.a11y.atspi.DeviceEventController"),
                                    QStringLiteral("GenerateMouseEvent"), {at.x(), at.y(), event});
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool Bus::moveMouse(QPoint at) const
{
    return m_bus && mouseEvent(*m_bus, at, QStringLiteral("abs"));
}

// Moves the pointer first, so the target sees it arrive before the button goes down; if the move
// fails, no click is sent.
bool Bus::click(QPoint at) const
{
    return m_bus && mouseEvent(*m_bus, at, QStringLiteral("abs")) && mouseEvent(*m_bus, at, QStringLiteral("b1c"));
}

// Sends one wheel step per call; longer scrolling needs repeated calls.
bool Bus::turnWheel(QPoint at, bool up) const
{
    return m_bus && mouseEvent(*m_bus, at, up ? QStringLiteral("b4c") : QStringLiteral("b5c"));
}

// Looks up the position of "Press" among the node's actions and runs that one: with "Toggle" first
// and "Press" second, index is 1. If the list cannot be read or has no such name, the first action
// is tried.
bool Bus::press(const Node &node) const
{
    if (!m_bus) return false;
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    // The "Press" action where there are several (a check box also offers "Toggle").
    int index = 0;
    const QDBusMessage names = call(*m_bus, node, action, QStringLiteral("GetActions"));
    if (names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty()) {
        const QDBusArgument arg = names.arguments().constFirst().value<QDBusArgument>();
        int i = 0;
        arg.beginArray();
        while (!arg.atEnd()) {
            QString name, description, keys;
            arg.beginStructure();
            // All three strings have to be read in this order, though only the name is used.
            arg >> name >> description >> keys;
            arg.endStructure();
            if (name == QLatin1String("Press")) index = i;
            ++i;
        }
        arg.endArray();
    }
    // A reply alone is not success: the program also returns a boolean that says whether the
    // action was carried out.
    const QDBusMessage reply = call(*m_bus, node, action, QStringLiteral("DoAction"), {index});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

// Replaces the whole content at once, without key events, and like press() trusts the boolean in
// the reply.
bool Bus::setText(const Node &node, const QString &value) const
{
    if (!m_bus) return false;
    const QDBusMessage reply =
        call(*m_bus, node, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {value});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

// Walks the tree depth first, a parent before its children, with the root included. maxDepth 0
// tests the root alone, and each level down uses up one. The limit also ends the walk if a tree
// refers back to itself. Each node visited above the limit costs a GetChildren call on top of
// those made by `match`.
QList<Node> Bus::findAll(const Node &root, const std::function<bool(const Node &)> &match, int maxDepth) const
{
    QList<Node> found;
    if (match(root)) found.append(root);
    if (maxDepth <= 0) return found;
    for (const Node &child : children(root))
        found.append(findAll(child, match, maxDepth - 1));
    return found;
}

// Returns the first match in tree order, but the walk does not stop there, so a narrower root
// saves time. The name is tested first, and the role is asked only for nodes whose name fits; an
// empty role accepts every role.
std::optional<Node> Bus::find(const Node &root, const QString &wanted, const QString &role) const
{
    const QList<Node> nodes =
        findAll(root, [&](const Node &n) { return name(n) == wanted && (role.isEmpty() || roleName(n) == role); });
    if (nodes.isEmpty()) return std::nullopt;
    return nodes.constFirst();
}

// Like find(), but a part of the name is enough. An empty part fits every name, including an empty
// one.
std::optional<Node> Bus::findContaining(const Node &root, const QString &part, const QString &role) const
{
    const QList<Node> nodes =
        findAll(root, [&](const Node &n) { return name(n).contains(part) && (role.isEmpty() || roleName(n) == role); });
    if (nodes.isEmpty()) return std::nullopt;
    return nodes.constFirst();
}

// Uses findAll() just as a walker: the callback collects the lines itself and returns false, so no
// nodes are gathered. Nodes without a name are left out, though their children are still visited.
QString Bus::dump(const Node &root) const
{
    QStringList lines;
    findAll(root, [&](const Node &n) {
        const QString shown = name(n);
        if (!shown.isEmpty()) lines << roleName(n) + QStringLiteral(": ") + shown;
        return false;
    });
    return lines.join(u'\n');
}

} // namespace atspi
