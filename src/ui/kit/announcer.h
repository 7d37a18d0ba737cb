#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace ui {

// Reads out to a screen reader a message that comes up by itself (an error under a field, a
// toast), as far as the desktop's accessibility allows with Qt 6.4: no call asks a screen reader
// to speak a text, so the message is an object of the alert role on the tree and, once it shows,
// its node reports itself shown and its name changed, the events a screen reader presents an
// alert on (the AT-SPI bridge passes on no alert event). See docs/ui.md.
class Announcer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // No default constructor: QML must take the shared instance from create().
    explicit Announcer(QObject *parent);
    static Announcer &shared();
    static Announcer *create(QQmlEngine *, QJSEngine *);

    // Announces `item` (an item of the alert role named by its text) on the next turn of the
    // event loop, once, however often it was asked in this one, and only if it shows then and a
    // screen reader is about. The tree is brought up to date first, so that the node announced is
    // on it.
    Q_INVOKABLE void announce(QQuickItem *item);
    // Announces `item` that has just been made on screen (a row of a list that is made anew as
    // it grows): the window told a screen reader its name and that it shows as it was made, and
    // either told again would have it read out twice. So neither is sent again (only the alert
    // event, for the bridges that pass it on). Asked for with announce() in the same turn,
    // announce() wins.
    Q_INVOKABLE void announceMade(QQuickItem *item);
    // Scrolls the nearest scrolling view around `item` so that the item lies in its sight, with
    // `bottomRoom` points (at most a quarter of the view) kept free under it for the floating tab
    // bar. Positioners around it are laid out first: an item that has just shown has its place.
    Q_INVOKABLE static void reveal(QQuickItem *item, qreal bottomRoom);

signals:
    // `item` was announced: its events were sent, the node on the tree.
    void announced(QQuickItem *item);

private:
    void flush();

    void schedule();

    QList<QPointer<QQuickItem>> m_pending;
    // Of the pending items, those made on screen as they were asked for (announceMade).
    QList<QPointer<QQuickItem>> m_made;
    bool m_scheduled = false;
};

} // namespace ui
