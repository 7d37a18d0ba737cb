#include "ui/kit/announcer.h"

#include "ui/kit/accessiblescope.h"
#include "ui/kit/focusnavigator.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QJSEngine>
#include <QTimer>

namespace ui {

Announcer::Announcer(QObject *parent) : QObject(parent) {}

Announcer &Announcer::shared()
{
    static Announcer *instance = new Announcer(qApp);
    return *instance;
}

Announcer *Announcer::create(QQmlEngine *, QJSEngine *)
{
    Announcer *announcer = &shared();
    QJSEngine::setObjectOwnership(announcer, QJSEngine::CppOwnership);
    return announcer;
}

void Announcer::announce(QQuickItem *item)
{
    if (!item) return;
    if (!m_pending.contains(item)) m_pending << item;
    m_made.removeAll(item);
    schedule();
}

void Announcer::announceMade(QQuickItem *item)
{
    if (!item || m_pending.contains(item)) return;
    m_pending << item;
    m_made << item;
    schedule();
}

void Announcer::schedule()
{
    if (m_scheduled) return;
    m_scheduled = true;
    QTimer::singleShot(0, this, &Announcer::flush);
}

void Announcer::flush()
{
    m_scheduled = false;
    const QList<QPointer<QQuickItem>> items = std::exchange(m_pending, {});
    const QList<QPointer<QQuickItem>> made = std::exchange(m_made, {});
    AccessibleScope &scope = FocusNavigator::shared().accessibleScope();
    if (!scope.isActive()) return;
    // An item that has just shown may still be off the tree until the scope looks again.
    scope.refresh();
    for (const QPointer<QQuickItem> &item : items) {
        if (!item || !item->isVisible() || qFuzzyIsNull(item->opacity())) continue;
        // A node made on screen has told its name and that it shows as it was made: told again,
        // a screen reader would read it out again. Unless it was made while the scope had it off
        // the tree: then no reader heard it show.
        if (!made.contains(item) || scope.broughtBack(item)) {
            scope.tellAsIs([&item] {
                QAccessibleEvent named(item.data(), QAccessible::NameChanged);
                QAccessible::updateAccessibility(&named);
                QAccessibleEvent shown(item.data(), QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&shown);
            });
        }
        // Passed on by the bridges of other desktops; the AT-SPI bridge of Qt 6.4 drops it.
        QAccessibleEvent alert(item.data(), QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        emit announced(item.data());
    }
}

void Announcer::reveal(QQuickItem *item, qreal bottomRoom)
{
    if (!item) return;
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        up->ensurePolished();
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) continue;
        const qreal contentHeight = view->property("contentHeight").toReal();
        if (contentHeight <= view->height()) continue;
        auto *content = view->property("contentItem").value<QQuickItem *>();
        if (!content) return;
        const QRectF box = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal contentY = view->property("contentY").toReal();
        const qreal originY = view->property("originY").toReal();
        const qreal top = contentY + 16;
        const qreal bottom = contentY + view->height() - std::min(bottomRoom, view->height() / 4);
        const qreal last = originY + contentHeight - view->height();
        if (box.top() < top)
            view->setProperty("contentY", std::max(originY, box.top() - 16));
        else if (box.bottom() > bottom)
            view->setProperty("contentY", std::min(last, contentY + box.bottom() - bottom));
        return;
    }
}

} // namespace ui
