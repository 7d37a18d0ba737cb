#include "support/chatrowlist.h"

#include "support/chatrowmodel.h"
#include "ui/kit/drawnitemaccessible.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSet>
#include <QtQuick/private/qaccessiblequickitem_p.h>

namespace support {

namespace {

QString keyOf(const QVariant &row)
{
    return row.toMap().value(QStringLiteral("key")).toString();
}

// A row held back: a list item that says its row's words, with no box on screen (it is not
// drawn), so shown but off screen, as a row scrolled away is.
class HeldRowNode : public QAccessibleInterface {
public:
    HeldRowNode(ChatRowList *list, QString key) : m_list(list), m_key(std::move(key)) {}

    bool isValid() const override { return !m_list.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && m_list ? m_list->wordsOf(m_key) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.offscreen = true;
        return state;
    }

    const QString &key() const { return m_key; }

private:
    QPointer<ChatRowList> m_list;
    const QString m_key;
};

// The list's node: the held rows' nodes first, then what its item shows (the made rows, then
// what follows them), each row at the index of its row. Otherwise Qt Quick's node, with the box
// the list is drawn in.
class ChatRowListNode : public QAccessibleQuickItem {
public:
    explicit ChatRowListNode(ChatRowList *list) : QAccessibleQuickItem(list) {}

    QRect rect() const override
    {
        const QRect box = QAccessibleQuickItem::rect();
        return box.isNull() ? box : ui::drawnBox(item());
    }
    int childCount() const override { return held() + int(childItems().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const int held = this->held();
        if (index < 0) return nullptr;
        if (index < held) return list()->heldRowNode(index);
        const QList<QQuickItem *> shown = childItems();
        return index - held < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index - held)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *node) const override
    {
        if (!node) return -1;
        if (!node->object()) {
            // A held row's node, here or made since: its row's index.
            const auto *heldNode = dynamic_cast<const HeldRowNode *>(node);
            return heldNode && heldNode->parent() == this ? list()->rowOfNode(heldNode->key()) : -1;
        }
        const int at = int(childItems().indexOf(qobject_cast<QQuickItem *>(node->object())));
        return at < 0 ? -1 : held() + at;
    }

private:
    ChatRowList *list() const { return static_cast<ChatRowList *>(item()); }
    int held() const { return list()->model() ? list()->model()->hiddenRows() : 0; }
};

QAccessibleInterface *chatRowListFactory(const QString &, QObject *object)
{
    auto *list = qobject_cast<ChatRowList *>(object);
    return list ? new ChatRowListNode(list) : nullptr;
}

} // namespace

ChatRowList::ChatRowList(QQuickItem *parent) : QQuickItem(parent)
{
    // Asked before Qt Quick's factory, which answers only at the class QQuickItem.
    static const bool installed = [] {
        QAccessible::installFactory(chatRowListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ChatRowList::~ChatRowList()
{
    dropNodes();
}

void ChatRowList::setModel(ChatRowModel *model)
{
    if (model == m_model) return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    dropNodes();
    m_model = model;
    if (model) {
        // Rows held back or made (a row that comes or goes among those held back moves the
        // count too), and rows that came or went.
        m_connections = {
            connect(model, &ChatRowModel::hiddenRowsChanged, this, &ChatRowList::followRows),
            connect(model, &ChatRowModel::totalRowsChanged, this, &ChatRowList::followRows),
        };
        followRows();
    }
    emit modelChanged();
}

QAccessibleInterface *ChatRowList::heldRowNode(int row) const
{
    if (!m_model || row < 0 || row >= m_model->hiddenRows()) return nullptr;
    const auto it = m_held.constFind(keyOf(m_model->rows().at(row)));
    return it == m_held.constEnd() ? nullptr : QAccessible::accessibleInterface(*it);
}

int ChatRowList::rowOfNode(const QString &key) const
{
    return m_model ? m_model->indexOf(key) : -1;
}

QString ChatRowList::wordsOf(const QString &key) const
{
    const int at = rowOfNode(key);
    return at < 0 ? QString() : wordsOfRow(m_model->rows().at(at).toMap());
}

QString ChatRowList::wordsOfRow(const QVariantMap &row)
{
    // As the made row shows it (MessageBubble's author and text, DayHeader's label).
    if (row.value(QStringLiteral("kind")).toString() == QLatin1String("day"))
        return row.value(QStringLiteral("label")).toString();
    const QString author = row.value(QStringLiteral("isUser")).toBool()
                               ? QCoreApplication::translate("support", "Вы")
                               : QCoreApplication::translate("support", "Поддержка");
    return QCoreApplication::translate("support", "%1: %2").arg(author, row.value(QStringLiteral("text")).toString());
}

void ChatRowList::followRows()
{
    if (!m_model) return;
    const QVariantList &rows = m_model->rows();
    const int held = m_model->hiddenRows();
    QSet<QString> present;
    present.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QString key = keyOf(rows.at(i));
        present.insert(key);
        if (i < held && !m_held.contains(key))
            m_held.insert(key, QAccessible::registerAccessibleInterface(new HeldRowNode(this, key)));
    }
    // A made row's node stays for a reader on it; a row that went takes its node along.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (present.contains(it.key())) {
            ++it;
        } else {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_held.erase(it);
        }
    }
}

void ChatRowList::dropNodes()
{
    for (const QAccessible::Id id : std::as_const(m_held))
        QAccessible::deleteAccessibleInterface(id);
    m_held.clear();
}

} // namespace support
