#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;
class QQmlEngine;
class QJSEngine;

namespace ui {

class AccessibleScope;

// The keyboard's way through the window. It tells whether the user is moving with the keyboard
// (the focus ring shows only then, not after a click), and it keeps the keyboard inside the
// modal layer on top: whatever covers a screen (a screen pushed over a tab, a sheet, a dialog,
// the payment page). Tab and Shift+Tab cycle through that layer's items only, the layer takes the
// focus when it comes up and hands it back when it goes, and Escape asks the layer to close,
// unless a part of it on the way from the focus claims the key. A layer whose `holdsKeys` holds
// takes no key at all (but those with Ctrl or Alt) for as long as it does. The screen under a layer is off
// the keyboard and off the accessibility tree (AccessibleScope) for as long as the layer is up.
class FocusNavigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool keyboardActive READ keyboardActive NOTIFY keyboardActiveChanged)
    Q_PROPERTY(QQuickItem *modalLayer READ modalLayer NOTIFY modalLayerChanged)
public:
    // No default constructor: QML must take the shared instance from create().
    explicit FocusNavigator(QObject *parent);
    static FocusNavigator &shared();
    static FocusNavigator *create(QQmlEngine *, QJSEngine *);

    bool keyboardActive() const { return m_keyboardActive; }
    // The modal layer on top, or null.
    QQuickItem *modalLayer() const;
    // The modal layer on top of those in `window`, or null.
    QQuickItem *modalLayerOf(const QQuickWindow *window) const;
    // What keeps the windows' accessibility trees to what is shown.
    AccessibleScope &accessibleScope() const { return *m_scope; }

    // Enters `layer` as the modal layer on top while `up` holds; the focus moves into it once it
    // shows (to its first item that takes the focus by Tab; in a sheet's panel, or a dialog that
    // declares `opensOnTitle: true`, to its title or that item, whichever comes first; to the
    // item a layer names in `opensOn`, where it names one that shows; else to
    // the layer itself) and, when it goes, back to the
    // control that had it before (as soon as that shows again), else into the layer below, else
    // to the window's first Tab stop: never nowhere.
    Q_INVOKABLE void setModal(QQuickItem *layer, bool up);
    // The content of `layer`, a modal layer that stays up, was replaced (a pushed screen by the
    // next): the focus moves into the new content once it is laid out, when the layer is on top.
    // A layer that shows the top of a stack of screens says how deep the stack is in its
    // `stackDepth` property: a screen pushed over another one notes the control that had the
    // focus in it (its opener), and when the stack comes back down to that screen, rebuilt,
    // the focus goes to the same control there, else into the screen as above.
    Q_INVOKABLE void contentReplaced(QQuickItem *layer);
    // Whether the user moves with the keyboard, told from outside the keys this application sees (a
    // window opened by the user's key in another program's window shows its focus ring at once).
    void setKeyboardActive(bool on);
    // Puts the focus on the first Tab stop inside `scope` (a screen that has just been built in
    // place of the one that had the focus), unless a modal layer is up, which keeps it.
    Q_INVOKABLE void focusFirstStop(QQuickItem *scope);
    // The next (or previous) item of the tab chain inside `scope`, from the window's focus item,
    // wrapping at the ends; null when `scope` holds none.
    Q_INVOKABLE QQuickItem *nextInside(QQuickItem *scope, bool forward) const;
    // Whether `item` is `scope` or lies inside it.
    Q_INVOKABLE static bool contains(const QQuickItem *scope, const QQuickItem *item);
    // Whether a modal layer that is up lies inside `scope`, on top or under another layer (a
    // screen's dialog under one over the whole window). It changes with modalLayerChanged.
    Q_INVOKABLE bool holdsModal(const QQuickItem *scope) const;

signals:
    void keyboardActiveChanged();
    void modalLayerChanged();
    // Escape while `layer` is the modal layer on top.
    void escapePressed(QQuickItem *layer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A control that had the focus in a layer, told by what a rebuilt screen gives it again:
    // its object name and accessible name, and which of the layer's items of that name it was.
    struct ControlKey {
        QString objectName;
        QString name;
        int ordinal = -1;
        bool isNull() const { return ordinal < 0; }
    };
    struct Layer {
        QPointer<QQuickItem> item;
        QPointer<QQuickItem> focusBefore;
        // The last control inside the layer that had the focus, the item of the layer's content
        // it lay in (a loader's screen), and the last control of the content before that one.
        ControlKey lastInside;
        QPointer<QQuickItem> lastContent;
        ControlKey earlierInside;
        // The layer's stack depth as last seen (0 while not known), and the opener of each
        // screen of the stack above the first, from the bottom.
        int depth = 0;
        QList<ControlKey> openers;
    };
    Layer *layerEntry(const QQuickItem *layer);
    static ControlKey keyOf(QQuickItem *layer, QQuickItem *control);
    static QQuickItem *findControl(QQuickItem *layer, const ControlKey &key);
    // The item that had the focus, and took it away as it was disabled or hidden in place: the
    // focus moves to the nearest Tab stop that is still there, when it went nowhere.
    void focusLeftControl(QQuickItem *control);
    void noteFocusIn(QQuickItem *item);
    // Whether an item from `focus` up to (not including) `layer` accepts the shortcut override
    // of `key` (in QML: Keys.onShortcutOverride), and so takes the key before the layer does.
    static bool claimsEscape(QQuickItem *layer, QQuickItem *focus, const QKeyEvent &key);
    void focusInto(QQuickItem *layer);
    // The next (or previous) item of the tab chain inside `scope` from `start`, wrapping.
    static QQuickItem *nextFrom(QQuickItem *scope, QQuickItem *start, bool forward);
    // The focus after the layer `gone` on top of `window` went: on `before` when it shows and
    // takes input, else into the layer now on top, else on the window's first Tab stop. When
    // `before` does not show yet (the screen under the layer comes back in the same turn), it is
    // tried again once the turn is over, unless something took the focus meanwhile.
    void restoreFocus(QQuickWindow *window, QQuickItem *before, QQuickItem *gone, bool retry);
    // The layer's title (a named heading) or its first item that takes the focus by Tab,
    // whichever comes first in it; null when it shows neither.
    QQuickItem *firstInside(QQuickItem *layer) const;
    void prune();

    bool m_keyboardActive = false;
    QList<Layer> m_layers;
    AccessibleScope *m_scope = nullptr;
};

} // namespace ui
