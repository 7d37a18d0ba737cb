#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace support {

// The chat's rows as a list model the screen repeats over: each row a map with a "key" that
// names it (a day, a message). update() takes the rows anew and tells the views only what
// changed: rows whose key came are inserted, rows whose key went removed, a row whose content
// changed reported changed. A row that stayed keeps its delegate, and with it its objects on the
// accessibility tree, so a reader reviewing the conversation keeps its place as messages come.
//
// A screen that opens a long conversation holds its oldest rows back (`hiddenRows`) and gives
// them a few at a time: the views see the rows from that one on, and nothing is made for the
// others. A row that comes or changes among those held back is not reported.
class ChatRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int hiddenRows READ hiddenRows WRITE setHiddenRows NOTIFY hiddenRowsChanged)
    Q_PROPERTY(int totalRows READ totalRows NOTIFY totalRowsChanged)
public:
    enum Role { EntryRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QVariantList &rows);
    // Every row, those held back included.
    const QVariantList &rows() const { return m_rows; }

    int hiddenRows() const { return int(m_hidden); }
    // Holds back the oldest `count` rows (at most all of them): the views lose or gain the rows
    // between, oldest first.
    void setHiddenRows(int count);
    int totalRows() const { return int(m_rows.size()); }
    // The index of the row named `key` among every row; -1 when there is none.
    int indexOf(const QString &key) const;

signals:
    void hiddenRowsChanged();
    void totalRowsChanged();

private:
    QVariantList m_rows;
    qsizetype m_hidden = 0;
};

} // namespace support
