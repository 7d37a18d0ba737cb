#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace support {

// The chat's rows as a list model the screen repeats over: each row a map with a "key" that
// names it (a day, a message). update() takes the rows anew and tells the views only what
// changed: rows whose key came are inserted, rows whose key went removed, a row whose content
// changed reported changed. A row that stayed keeps its delegate, and with it its objects on the
// accessibility tree, so a reader reviewing the conversation keeps its place as messages come.
class ChatRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QVariantList &rows);
    const QVariantList &rows() const { return m_rows; }

private:
    QVariantList m_rows;
};

} // namespace support
