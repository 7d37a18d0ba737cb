#include "support/chatrowmodel.h"

#include <QSet>
#include <QVariantMap>

namespace support {

namespace {

QString keyOf(const QVariant &row)
{
    return row.toMap().value(QStringLiteral("key")).toString();
}

} // namespace

int ChatRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatRowModel::data(const QModelIndex &index, int role) const
{
    if (role != EntryRole || !index.isValid() || index.row() >= m_rows.size()) return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> ChatRowModel::roleNames() const
{
    return {{EntryRole, QByteArrayLiteral("entry")}};
}

void ChatRowModel::update(const QVariantList &rows)
{
    QSet<QString> wanted;
    for (const QVariant &row : rows)
        wanted.insert(keyOf(row));

    // Walks the new rows in order, bringing the current list to them one step at a time.
    qsizetype i = 0;
    while (i < rows.size()) {
        const QString key = keyOf(rows.at(i));
        if (i < m_rows.size() && keyOf(m_rows.at(i)) == key) {
            if (m_rows.at(i) != rows.at(i)) {
                m_rows[i] = rows.at(i);
                const QModelIndex at = index(int(i));
                emit dataChanged(at, at, {EntryRole});
            }
            ++i;
            continue;
        }
        // A row that went.
        if (i < m_rows.size() && !wanted.contains(keyOf(m_rows.at(i)))) {
            beginRemoveRows({}, int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
            continue;
        }
        qsizetype from = -1;
        for (qsizetype j = i + 1; j < m_rows.size() && from < 0; ++j)
            if (keyOf(m_rows.at(j)) == key) from = j;
        if (from < 0) {
            // Rows that came: those in a run together are inserted at once.
            qsizetype end = i + 1;
            QSet<QString> present;
            for (qsizetype j = i; j < m_rows.size(); ++j)
                present.insert(keyOf(m_rows.at(j)));
            while (end < rows.size() && !present.contains(keyOf(rows.at(end))))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            for (qsizetype j = i; j < end; ++j)
                m_rows.insert(j, rows.at(j));
            endInsertRows();
            i = end;
            continue;
        }
        // A row that moved up: it keeps its delegate (its content is compared on the next step).
        beginMoveRows({}, int(from), int(from), {}, int(i));
        m_rows.move(from, i);
        endMoveRows();
    }
    if (m_rows.size() > rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
    }
}

} // namespace support
