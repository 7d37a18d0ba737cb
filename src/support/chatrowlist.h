#pragma once

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QVariantMap>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace support {

class ChatRowModel;

// The chat's rows on the accessibility tree: a list with one node per row of the conversation,
// oldest first, from the moment the screen opens. A long conversation opens with its newest rows
// made and the others held back (`ChatRowModel::hiddenRows`), made a few a turn above them; were
// only the made rows listed, each turn would move every row under the new ones down the list, and
// a screen reader that goes on from its place would be thrown back or skip rows. So a row held
// back is listed too, as a node of its own that says its words (a message's author and text, a
// day's label) and has no box on screen; the item the row's delegate makes (a list item itself)
// takes its place at the same index when it is made. The node of a row once held stays
// valid, at its row's index, for as long as its row is in the conversation: a reader standing on
// it as its row is made goes on from there. The list's own item lays nothing out; the rows'
// column lies in it, followed by whatever the column shows under the rows (the typing bubble, the
// quick replies), listed after them.
class ChatRowList : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(support::ChatRowModel *model READ model WRITE setModel NOTIFY modelChanged)
public:
    explicit ChatRowList(QQuickItem *parent = nullptr);
    ~ChatRowList() override;

    ChatRowModel *model() const { return m_model; }
    void setModel(ChatRowModel *model);

    // The node of row `row` while it is held back; null for a row that is made or not there.
    QAccessibleInterface *heldRowNode(int row) const;
    // The row a held row's node stands for (its index among every row); -1 when its row went.
    int rowOfNode(const QString &key) const;
    // What the row of `key` says: a message its author and text, a day its label.
    QString wordsOf(const QString &key) const;
    // What `row` (one of the model's rows) says: the name of its node, held back or made.
    Q_INVOKABLE static QString wordsOfRow(const QVariantMap &row);

signals:
    void modelChanged();

private:
    // Gives each row held back its node (kept, once made, while its row is there).
    void followRows();
    void dropNodes();

    QPointer<ChatRowModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    // The nodes of rows held back, or held once, by their rows' keys.
    QHash<QString, QAccessible::Id> m_held;
};

} // namespace support
