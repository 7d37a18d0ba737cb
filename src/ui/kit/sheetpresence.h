#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace ui {

// The registry of the bottom sheets on screen: every sheet enters its presence id while it is
// up and removes it when it goes. The tab bar is shown only while the registry is empty.
class SheetPresence : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList activeIDs READ activeIDList NOTIFY activeIDsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY activeIDsChanged)
public:
    // No default constructor: QML must take the shared instance from create().
    explicit SheetPresence(QObject *parent);
    static SheetPresence &shared();
    static SheetPresence *create(QQmlEngine *, QJSEngine *);

    const QSet<QString> &activeIDs() const { return m_ids; }
    QStringList activeIDList() const;
    bool isEmpty() const { return m_ids.isEmpty(); }

    // Enters or removes one sheet's id. Every call notifies, even when the set stays the same.
    Q_INVOKABLE void set(const QString &id, bool active);
    // A fresh id for a sheet.
    Q_INVOKABLE QString newID() const;

signals:
    void activeIDsChanged();

private:
    QSet<QString> m_ids;
};

} // namespace ui
