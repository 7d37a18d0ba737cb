/*
 * Puts one handler in front of Qt's accessibility updates and asks the rules in turn; the first
 * that returns true drops the event, and otherwise it travels on.
 */
#include "ui/kit/accessibleevents.h"

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace ui::accessibleevents {

namespace {

struct Held {
    QPointer<QObject> owner;
    Rule rule;
};

QList<Held> &rules()
{
    static QList<Held> list;
    return list;
}

QAccessible::UpdateHandler g_previous = nullptr;

void handle(QAccessibleEvent *event)
{
    QList<Held> &list = rules();
    list.removeIf([](const Held &held) { return !held.owner; });
    // (A copy: a rule may add or end another.)
    const QList<Held> now = list;
    // Owners are checked again here, because a rule run earlier in this pass may have destroyed a
    // later rule's owner.
    for (const Held &held : now)
        if (held.owner && held.rule(*event)) return;
    if (g_previous)
        g_previous(event);
    else
        toBridge(event);
}

} // namespace

void holdBackWhen(QObject *owner, Rule rule)
{
    // Installed once, on the first call: a second install would return handle() itself as the
    // previous handler, and it would call itself without end.
    static const bool installed = [] {
        g_previous = QAccessible::installUpdateHandler(&handle);
        return true;
    }();
    Q_UNUSED(installed);
    rules().append({owner, std::move(rule)});
}

void toBridge(QAccessibleEvent *event)
{
    if (const QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration())
        if (QPlatformAccessibility *bridge = integration->accessibility()) bridge->notifyAccessibilityUpdate(event);
}

} // namespace ui::accessibleevents
