/*
 * Keeps one application-wide set of sheet ids, shared by C++ and QML, and signals whenever an id
 * is entered or removed.
 */
#include "ui/kit/sheetpresence.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QUuid>

namespace ui {

SheetPresence::SheetPresence(QObject *parent) : QObject(parent) {}

SheetPresence &SheetPresence::shared()
{
    // Parented to the application object, which must therefore exist before the first call.
    static SheetPresence *instance = new SheetPresence(qApp);
    return *instance;
}

SheetPresence *SheetPresence::create(QQmlEngine *, QJSEngine *)
{
    SheetPresence *presence = &shared();
    // Otherwise the QML engine would own the instance and delete it while C++ still refers to it.
    QJSEngine::setObjectOwnership(presence, QJSEngine::CppOwnership);
    return presence;
}

QStringList SheetPresence::activeIDList() const
{
    QStringList ids(m_ids.begin(), m_ids.end());
    // QSet has no fixed order; sorting gives equal sets equal lists.
    ids.sort();
    return ids;
}

void SheetPresence::set(const QString &id, bool active)
{
    if (active)
        m_ids.insert(id);
    else
        m_ids.remove(id);
    emit activeIDsChanged();
}

QString SheetPresence::newID() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace ui
