#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>

#include <functional>

class QQuickItem;
class QQuickWindow;

namespace ui {

class FocusNavigator;

// What QML's `Accessible` attached properties hold for `item`: an object of its own, a child of
// the item, made when QML first sets one of them; null when it has none.
QObject *accessibleProperties(const QQuickItem *item);

// Keeps a window's accessibility tree to what the user is shown. Qt Quick lists an item on the
// tree for as long as it has accessible properties, shown or not: the buttons of a closed
// dialog, a hidden screen's controls. And a sheet or a dialog up over a screen leaves the screen
// under it on the tree, showing and with its extents, where a screen reader would read it out.
// While a screen reader is about, every item on the tree that is hidden (or wholly transparent),
// or lies outside the window's modal layer while one is up (an open sheet or dialog; the
// layer's own ancestors stay), is taken off it (`Accessible.ignored`), and is put back when it
// shows again or the layer goes. An item its view set ignored itself is left as it is. An item
// that shows over every layer (the toast) says so with `property bool overEveryLayer: true`: it
// and what lies in it stay on the tree beside the layer.
//
// The windows are looked at again, once, on the next turn of the event loop after anything in
// them changed its visibility or its children, and whenever the modal layer changes. Without a
// screen reader nothing is looked at.
class AccessibleScope : public QObject, public QAccessible::ActivationObserver {
    Q_OBJECT
public:
    explicit AccessibleScope(FocusNavigator &navigator, QObject *parent = nullptr);
    ~AccessibleScope() override;

    // Looks at the windows again on the next turn of the event loop.
    void schedule();
    // A Qt Quick window came on screen.
    void windowShown();
    // Looks at the windows now.
    void refresh();
    // Whether a screen reader is about.
    bool isActive() const { return m_active; }
    // Whether the scope put `item` back on the tree in this turn of the event loop: what it did
    // while it was off (showing, a new name) no reader heard.
    bool broughtBack(const QQuickItem *item) const;

    void accessibilityActiveChanged(bool active) override;
    // Whether `item` is off the tree a reader is given, as it is now: hidden or wholly
    // transparent, set ignored by its view, or covered by the modal layer of its window.
    bool isOffTheTree(const QQuickItem *item) const;
    // Sends the events `send` sends as they are, none held back (an announcement's).
    void tellAsIs(const std::function<void()> &send);

private:
    struct NameDue {
        QPointer<QQuickItem> item;
        QAccessible::Event type;
        // A whole turn of the event loop has passed since it last came.
        bool turnPassed = false;
    };
    // Whether `event`, a focus or a new name or description, is held back: one that names an item
    // off the tree is; a new name or description is told again once a turn has passed.
    bool holdsBack(const QAccessibleEvent &event);
    // Tells, at the end of each turn while any is due, the new names due for a whole turn.
    void scheduleNamesDue();
    // Tells the new names due that `which` picks, of the items still on the tree.
    void tellNamesDue(const std::function<bool(const NameDue &)> &which);
    void refreshWindow(QQuickWindow *window);
    void visit(QQuickItem *item, QQuickItem *layer, bool inLayer);
    // An item's opacity moved: it counts when it reaches or leaves zero.
    void opacityMoved();
    // Puts back every item this took off the tree.
    void restoreAll();

    FocusNavigator &m_navigator;
    bool m_active = false;
    bool m_scheduled = false;
    QList<QPointer<QQuickItem>> m_broughtBack;
    QList<NameDue> m_namesDue;
    bool m_passing = false;
};

} // namespace ui
