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
// modal layer on top (an open sheet or dialog): Tab and Shift+Tab cycle through that layer's
// items only, the layer takes the focus when it comes up and hands it back when it goes, and
// Escape asks the layer to close, unless a part of it on the way from the focus claims the key.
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
    // shows (to its first item that takes the focus by Tab; in a sheet's panel, to its title or
    // that item, whichever comes first; else to the layer itself) and, when it goes, back where
    // it was.
    Q_INVOKABLE void setModal(QQuickItem *layer, bool up);
    // The next (or previous) item of the tab chain inside `scope`, from the window's focus item,
    // wrapping at the ends; null when `scope` holds none.
    Q_INVOKABLE QQuickItem *nextInside(QQuickItem *scope, bool forward) const;
    // Whether `item` is `scope` or lies inside it.
    Q_INVOKABLE static bool contains(const QQuickItem *scope, const QQuickItem *item);

signals:
    void keyboardActiveChanged();
    void modalLayerChanged();
    // Escape while `layer` is the modal layer on top.
    void escapePressed(QQuickItem *layer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Layer {
        QPointer<QQuickItem> item;
        QPointer<QQuickItem> focusBefore;
    };
    void setKeyboardActive(bool on);
    // Whether an item from `focus` up to (not including) `layer` accepts the shortcut override
    // of `key` (in QML: Keys.onShortcutOverride), and so takes the key before the layer does.
    static bool claimsEscape(QQuickItem *layer, QQuickItem *focus, const QKeyEvent &key);
    void focusInto(QQuickItem *layer);
    // The layer's title (a named heading) or its first item that takes the focus by Tab,
    // whichever comes first in it; null when it shows neither.
    QQuickItem *firstInside(QQuickItem *layer) const;
    void prune();

    bool m_keyboardActive = false;
    QList<Layer> m_layers;
    AccessibleScope *m_scope = nullptr;
};

} // namespace ui
