#include "support/chatrowmodel.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace support {

namespace {

QString keyOf(const QVariant &row)
{
    return row.toMap().value(QStringLiteral("key")).toString();
}

} // namespace

int ChatRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size() - m_hidden);
}

QVariant ChatRowModel::data(const QModelIndex &index, int role) const
{
    if (role != EntryRole || !index.isValid() || m_hidden + index.row() >= m_rows.size()) return {};
    return m_rows.at(m_hidden + index.row());
}

void ChatRowModel::setHiddenRows(int count)
{
    const qsizetype hidden = std::clamp<qsizetype>(count, 0, m_rows.size());
    if (hidden == m_hidden) return;
    if (hidden < m_hidden) {
        beginInsertRows({}, 0, int(m_hidden - hidden - 1));
        m_hidden = hidden;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, int(hidden - m_hidden - 1));
        m_hidden = hidden;
        endRemoveRows();
    }
    emit hiddenRowsChanged();
}

int ChatRowModel::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (keyOf(m_rows.at(i)) == key) return int(i);
    return -1;
}

QHash<int, QByteArray> ChatRowModel::roleNames() const
{
    return {{EntryRole, QByteArrayLiteral("entry")}};
}

void ChatRowModel::update(const QVariantList &rows)
{
    const qsizetype hiddenBefore = m_hidden;
    const qsizetype totalBefore = m_rows.size();
    QSet<QString> wanted;
    for (const QVariant &row : rows)
        wanted.insert(keyOf(row));

    // Walks the new rows in order, bringing the current list to them one step at a time. A step
    // among the rows held back (before m_hidden) is told to no view.
    qsizetype i = 0;
    while (i < rows.size()) {
        const QString key = keyOf(rows.at(i));
        if (i < m_rows.size() && keyOf(m_rows.at(i)) == key) {
            if (m_rows.at(i) != rows.at(i)) {
                m_rows[i] = rows.at(i);
                if (i >= m_hidden) {
                    const QModelIndex at = index(int(i - m_hidden));
                    emit dataChanged(at, at, {EntryRole});
                }
            }
            ++i;
            continue;
        }
        // A row that went.
        if (i < m_rows.size() && !wanted.contains(keyOf(m_rows.at(i)))) {
            if (i < m_hidden) {
                m_rows.removeAt(i);
                --m_hidden;
            } else {
                beginRemoveRows({}, int(i - m_hidden), int(i - m_hidden));
                m_rows.removeAt(i);
                endRemoveRows();
            }
            continue;
        }
        qsizetype from = -1;
        for (qsizetype j = i + 1; j < m_rows.size() && from < 0; ++j)
            if (keyOf(m_rows.at(j)) == key) from = j;
        if (from < 0) {
            // Rows that came: those in a run together are inserted at once; above the rows held
            // back they are held back too.
            qsizetype end = i + 1;
            QSet<QString> present;
            for (qsizetype j = i; j < m_rows.size(); ++j)
                present.insert(keyOf(m_rows.at(j)));
            while (end < rows.size() && !present.contains(keyOf(rows.at(end))))
                ++end;
            const bool hidden = i < m_hidden;
            if (!hidden) beginInsertRows({}, int(i - m_hidden), int(end - 1 - m_hidden));
            for (qsizetype j = i; j < end; ++j)
                m_rows.insert(j, rows.at(j));
            if (hidden)
                m_hidden += end - i;
            else
                endInsertRows();
            i = end;
            continue;
        }
        // A row that moved up: it keeps its delegate (its content is compared on the next step).
        // Moved among the rows held back, it goes from the views.
        if (from < m_hidden) {
            m_rows.move(from, i);
        } else if (i >= m_hidden) {
            beginMoveRows({}, int(from - m_hidden), int(from - m_hidden), {}, int(i - m_hidden));
            m_rows.move(from, i);
            endMoveRows();
        } else {
            beginRemoveRows({}, int(from - m_hidden), int(from - m_hidden));
            const QVariant row = m_rows.takeAt(from);
            endRemoveRows();
            m_rows.insert(i, row);
            ++m_hidden;
        }
    }
    if (m_rows.size() > rows.size()) {
        const qsizetype shownFrom = std::max(rows.size(), m_hidden);
        if (shownFrom < m_rows.size()) {
            beginRemoveRows({}, int(shownFrom - m_hidden), int(m_rows.size() - 1 - m_hidden));
            m_rows.resize(shownFrom);
            endRemoveRows();
        }
        if (m_rows.size() > rows.size()) {
            m_rows.resize(rows.size());
            m_hidden = rows.size();
        }
    }
    if (m_hidden != hiddenBefore) emit hiddenRowsChanged();
    if (m_rows.size() != totalBefore) emit totalRowsChanged();
}

} // namespace support
