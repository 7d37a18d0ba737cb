#pragma once

#include "support/textmatches.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace support {

// The log viewer's find bar over its text: finds the query in `text` as it is typed and steps
// through the occurrences. It does not restyle the document (marking every occurrence in a long
// text would lay all of it out again, seconds for a large log): `marks` gives where the
// occurrences in sight lie in `textItem` (the text area), for the view to draw behind the text,
// and the view selects the current one. While not `active` nothing is searched or marked.
class LogFind : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *textItem READ textItem WRITE setTextItem NOTIFY textItemChanged)
    // The text area's text, set once the text area holds it.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    // The part of the text area in sight, in its coordinates.
    Q_PROPERTY(qreal viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewChanged)
    Q_PROPERTY(int count READ count NOTIFY matchesChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY matchesChanged)
    Q_PROPERTY(int currentStart READ currentStart NOTIFY matchesChanged)
    Q_PROPERTY(int currentEnd READ currentEnd NOTIFY matchesChanged)
    Q_PROPERTY(QString status READ status NOTIFY matchesChanged)
    // The rectangles (QRectF, in the text area) of the occurrences in sight but the current one.
    Q_PROPERTY(QVariantList marks READ marks NOTIFY marksChanged)
public:
    explicit LogFind(QObject *parent = nullptr);

    QQuickItem *textItem() const { return m_textItem; }
    void setTextItem(QQuickItem *item);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QString query() const { return m_matches.query(); }
    void setQuery(const QString &query);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    qreal viewTop() const { return m_viewTop; }
    void setViewTop(qreal top);
    qreal viewHeight() const { return m_viewHeight; }
    void setViewHeight(qreal height);

    int count() const { return m_active ? int(m_matches.count()) : 0; }
    int currentIndex() const { return m_active ? int(m_matches.current()) : -1; }
    int currentStart() const { return m_active ? int(m_matches.currentStart()) : -1; }
    int currentEnd() const { return currentStart() < 0 ? -1 : currentStart() + int(m_matches.matchLength()); }
    QString status() const { return m_active ? m_matches.status() : QString(); }
    QVariantList marks() const { return m_marks; }

    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();

signals:
    void textItemChanged();
    void textChanged();
    void queryChanged();
    void activeChanged();
    void viewChanged();
    // Also when only the current occurrence moves.
    void matchesChanged();
    void marksChanged();

private:
    void changed();
    // Works out `marks` anew, once the current changes have all come in.
    void scheduleMarks();
    void updateMarks();
    QRectF rectangleAt(int position) const;
    int positionAt(qreal x, qreal y) const;

    QPointer<QQuickItem> m_textItem;
    QString m_text;
    TextMatches m_matches;
    bool m_active = false;
    qreal m_viewTop = 0;
    qreal m_viewHeight = 0;
    QVariantList m_marks;
    bool m_marksScheduled = false;
};

} // namespace support
