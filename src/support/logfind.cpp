#include "support/logfind.h"

#include <QMetaObject>
#include <QTimer>

namespace support {

namespace {

// More occurrences than this in sight (a one-letter query over a screenful of text) are not all
// drawn: the first ones are.
constexpr qsizetype kMostMarks = 2000;

} // namespace

LogFind::LogFind(QObject *parent) : QObject(parent) {}

void LogFind::setTextItem(QQuickItem *item)
{
    if (item == m_textItem) return;
    if (m_textItem) disconnect(m_textItem, nullptr, this, nullptr);
    m_textItem = item;
    // A new width wraps the lines anew.
    if (m_textItem) connect(m_textItem, &QQuickItem::widthChanged, this, &LogFind::scheduleMarks);
    scheduleMarks();
    emit textItemChanged();
}

void LogFind::setText(const QString &text)
{
    if (text == m_text) return;
    m_text = text;
    if (m_active) m_matches.setText(m_text);
    changed();
    emit textChanged();
}

void LogFind::setQuery(const QString &query)
{
    if (query == m_matches.query()) return;
    m_matches.setQuery(query);
    changed();
    emit queryChanged();
}

void LogFind::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    // The text is folded only while someone searches it.
    m_matches.setText(m_active ? m_text : QString());
    changed();
    emit activeChanged();
}

void LogFind::setViewTop(qreal top)
{
    if (qFuzzyCompare(top, m_viewTop)) return;
    m_viewTop = top;
    scheduleMarks();
    emit viewChanged();
}

void LogFind::setViewHeight(qreal height)
{
    if (qFuzzyCompare(height, m_viewHeight)) return;
    m_viewHeight = height;
    scheduleMarks();
    emit viewChanged();
}

void LogFind::next()
{
    if (!m_active || m_matches.count() == 0) return;
    m_matches.next();
    changed();
}

void LogFind::previous()
{
    if (!m_active || m_matches.count() == 0) return;
    m_matches.previous();
    changed();
}

void LogFind::changed()
{
    scheduleMarks();
    emit matchesChanged();
}

void LogFind::scheduleMarks()
{
    // A step scrolls the view too: one pass when both have come in.
    if (m_marksScheduled) return;
    m_marksScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_marksScheduled = false;
        updateMarks();
    });
}

QRectF LogFind::rectangleAt(int position) const
{
    QRectF box;
    QMetaObject::invokeMethod(m_textItem, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, position));
    return box;
}

int LogFind::positionAt(qreal x, qreal y) const
{
    int position = 0;
    QMetaObject::invokeMethod(m_textItem, "positionAt", Q_RETURN_ARG(int, position), Q_ARG(qreal, x), Q_ARG(qreal, y));
    return position;
}

void LogFind::updateMarks()
{
    QVariantList marks;
    if (m_active && m_textItem && m_matches.count() > 0 && m_viewHeight > 0) {
        const int from = positionAt(0, m_viewTop);
        const int to = positionAt(m_textItem->width(), m_viewTop + m_viewHeight);
        const auto [first, last] = m_matches.overlapping(from, to + 1);
        const qsizetype length = m_matches.matchLength();
        const qreal left = m_textItem->property("leftPadding").toReal();
        const qreal right = m_textItem->width() - m_textItem->property("rightPadding").toReal();
        for (qsizetype i = first; i < last && marks.size() < kMostMarks; ++i) {
            if (i == m_matches.current()) continue;
            const qsizetype start = m_matches.starts()[i];
            const QRectF a = rectangleAt(int(start));
            const QRectF b = rectangleAt(int(start + length));
            if (qFuzzyCompare(a.top(), b.top())) {
                marks << QRectF(a.left(), a.top(), b.left() - a.left(), a.height());
                continue;
            }
            // Wrapped onto the next line (or run on past a line end): the end of the first line,
            // any whole lines between, the start of the last.
            marks << QRectF(a.left(), a.top(), right - a.left(), a.height());
            if (b.top() > a.bottom() + 0.5) marks << QRectF(left, a.bottom(), right - left, b.top() - a.bottom());
            if (b.left() > left) marks << QRectF(left, b.top(), b.left() - left, b.height());
        }
    }
    if (marks == m_marks) return;
    m_marks = marks;
    emit marksChanged();
}

} // namespace support
