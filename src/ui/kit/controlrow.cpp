/*
 * Supplies accessibility nodes that follow whether a control is enabled, by way of two factories
 * that Qt calls when something asks for an item's node. One builds a childless node for the kit's
 * own controls from their QML accessible properties; the other wraps the node Qt makes for its own
 * controls and corrects only the state. Both kinds of node read the item afresh at each query.
 * Since nothing would prompt a new query when `enabled` changes, a signal connection on each
 * control sends that event.
 */
#include "controlrow.h"

#include "ui/kit/accessiblescope.h"
#include "ui/kit/drawnitemaccessible.h"
#include "ui/kit/kitbuttonbase.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>

namespace ui {

namespace {

// The control as the accessibility tree shows it: one node without children, whose state follows
// the control's effective `enabled` besides its visibility and focus.
class OneControlAccessible final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    OneControlAccessible(QQuickItem *row, QObject *properties) : QAccessibleObject(row), m_properties(properties) {}

    // The cast needs no check because the constructor takes only a QQuickItem. object() turns null
    // once the item is destroyed, so the methods here need a live item.
    QQuickItem *row() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return row()->window(); }

    // The nearest ancestor on the tree: the window at the scene's root.
    QAccessibleInterface *parent() const override
    {
        QQuickWindow *window = row()->window();
        for (QQuickItem *item = row()->parentItem(); item; item = item->parentItem()) {
            // Tested before the item itself is queried, so the scene's root stands for the
            // window's node. Ancestors without a node, such as plain layout items, are passed
            // over.
            if (window && item == window->contentItem()) return QAccessible::queryAccessibleInterface(window);
            if (QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item)) return node;
        }
        return nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QRect rect() const override { return drawnBox(row()); }

    QString text(QAccessible::Text kind) const override
    {
        if (!m_properties) return {};
        switch (kind) {
        case QAccessible::Name:
            return m_properties->property("name").toString();
        case QAccessible::Description:
            return m_properties->property("description").toString();
        default:
            return {};
        }
    }

    QAccessible::Role role() const override
    {
        // `ok` stays false both without a properties object and when the value is no number;
        // either way the role is a pane.
        bool ok = false;
        const int role = m_properties ? m_properties->property("role").toInt(&ok) : 0;
        return ok ? QAccessible::Role(role) : QAccessible::Pane;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QQuickItem *item = row();
        QQuickWindow *window = item->window();
        if (!window || !window->isVisible() || !item->isVisible() || qFuzzyIsNull(item->opacity()))
            state.invisible = true;
        else if (!QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).intersects(rect()))
            state.offscreen = true;
        if (role() == QAccessible::CheckBox || (m_properties && m_properties->property("checkable").toBool())) {
            state.checkable = true;
            state.checked = m_properties && m_properties->property("checked").toBool();
        }
        // isEnabled() also counts disabled parents. A disabled row loses `focusable` too, and with
        // it the focus action in actionNames().
        state.disabled = !item->isEnabled();
        state.focusable = !state.disabled && item->activeFocusOnTab();
        state.focused = item->hasActiveFocus();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Cast to the action base before becoming void*: with two base classes that part lies at
        // another address than `this`, and the caller casts straight back to it.
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        // Toggle depends on the role alone: a row that is merely `checkable` offers press but no
        // toggle.
        QStringList names{pressAction()};
        if (role() == QAccessible::CheckBox) names << toggleAction();
        if (state().focusable) names << setFocusAction();
        return names;
    }
    // A disabled row does nothing, as it does for a click.
    void doAction(const QString &name) override
    {
        // The list is worked out anew here, so an action no longer offered, such as focus on a row
        // that stopped being a Tab stop, is ignored.
        if (!row()->isEnabled() || !m_properties || !actionNames().contains(name)) return;
        if (name == setFocusAction())
            row()->forceActiveFocus(Qt::OtherFocusReason);
        else if (name == pressAction())
            QMetaObject::invokeMethod(m_properties, "pressAction");
        else if (name == toggleAction())
            QMetaObject::invokeMethod(m_properties, "toggleAction");
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Not owned, and cleared by itself if the properties object is destroyed before the node.
    QPointer<QObject> m_properties;
};

QAccessibleInterface *oneControlFactory(const QString &className, QObject *object)
{
    // Qt asks with the object's own class name first and then with each base class, so a QML type
    // built on either class is matched when the search reaches that base.
    if (className != QLatin1String(ControlRow::staticMetaObject.className()) &&
        className != QLatin1String(KitButtonBase::staticMetaObject.className()))
        return nullptr;
    auto *control = qobject_cast<QQuickItem *>(object);
    // A control QML gave no accessible properties stays off the tree, as any item does.
    QObject *properties = control ? accessibleProperties(control) : nullptr;
    return properties ? new OneControlAccessible(control, properties) : nullptr;
}

// Qt Quick's own controls (a switch, a text field) keep Qt's node on the tree, whose state says
// nothing of `enabled`: this is that node, with a control that is not enabled shown disabled.
class EnabledStateAccessible final : public QAccessibleInterface {
public:
    // The id is kept so that the destructor can release Qt's node without touching the pointer.
    explicit EnabledStateAccessible(QAccessibleInterface *inner)
        : m_inner(inner), m_innerId(QAccessible::uniqueId(inner))
    {
    }
    // Qt's node was made and kept for the same control; it goes with this one.
    ~EnabledStateAccessible() override { QAccessible::deleteAccessibleInterface(m_innerId); }

    bool isValid() const override { return m_inner->isValid(); }
    QObject *object() const override { return m_inner->object(); }
    QWindow *window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return m_inner->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_inner->parent(); }
    QAccessibleInterface *child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override { return m_inner->indexOfChild(child); }
    QString text(QAccessible::Text kind) const override { return m_inner->text(kind); }
    void setText(QAccessible::Text kind, const QString &text) override { m_inner->setText(kind, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override { return m_inner->role(); }
    QAccessible::State state() const override
    {
        QAccessible::State state = m_inner->state();
        const auto *item = qobject_cast<const QQuickItem *>(object());
        if (item && !item->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
    QColor foregroundColor() const override { return m_inner->foregroundColor(); }
    QColor backgroundColor() const override { return m_inner->backgroundColor(); }
    // Text, value and action interfaces come straight from Qt's node, so typing and pressing work
    // as they do without this wrapper.
    void *interface_cast(QAccessible::InterfaceType type) override { return m_inner->interface_cast(type); }

private:
    QAccessibleInterface *m_inner;
    QAccessible::Id m_innerId;
};

void announceEnabledChanges(QQuickItem *control)
{
    // Qt Quick tells the tree of no change of `enabled`: a screen reader would keep the old state.
    QObject::connect(control, &QQuickItem::enabledChanged, control, [control] {
        // These bits name what changed, not the new values, so both are set for enabling as well
        // as disabling. `focusable` is among them because state() clears it with `enabled`.
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    });
}

QAccessibleInterface *qtControlFactory(const QString &className, QObject *object)
{
    // The query below asks the factories about the same object again, this one included; without
    // the flag it would recurse without end.
    static bool making = false;
    // Switches and buttons are matched at their QQuickControl base. The text field and text area
    // derive from Qt Quick's text items instead, so they need names of their own.
    static const QStringList controls{QStringLiteral("QQuickControl"), QStringLiteral("QQuickTextField"),
                                      QStringLiteral("QQuickTextArea")};
    auto *item = qobject_cast<QQuickItem *>(object);
    if (making || !item || !controls.contains(className)) return nullptr;
    // Qt's own node first (this factory stands aside meanwhile).
    making = true;
    QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(object);
    making = false;
    if (!inner) return nullptr;
    announceEnabledChanges(item);
    return new EnabledStateAccessible(inner);
}

} // namespace

void showEnabledStateOfControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(qtControlFactory);
        return true;
    }();
    (void)installed;
}

// Call it once per control: each call adds a connection, and a second one would announce every
// change twice.
void showAsOneControl(QQuickItem *control)
{
    static const bool installed = [] {
        QAccessible::installFactory(oneControlFactory);
        return true;
    }();
    (void)installed;
    announceEnabledChanges(control);
}

ControlRow::ControlRow(QQuickItem *parent) : QQuickItem(parent)
{
    // QML has set no accessible properties yet at this point; the factory looks for them only when
    // the node is asked for.
    showAsOneControl(this);
}

} // namespace ui
