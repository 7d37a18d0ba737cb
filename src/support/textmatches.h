#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace support {

// Where a query occurs in a text, ignoring case, and which occurrence is the current one: the
// find bar's logic. The text is case-folded once when it is set, so a query is one plain scan of
// the folded copy. Occurrences never overlap.
class TextMatches {
public:
    // Sets the text and searches it again for the query, keeping the current occurrence where it
    // was as far as the new text allows.
    void setText(const QString &text);
    // Searches for `query`. The current occurrence becomes the first one that starts at or after
    // where the current one started, wrapping round to the first of the text: typing on refines
    // the search in place. An empty query forgets the place: the next search starts at the top.
    void setQuery(const QString &query);
    // The next (previous) occurrence becomes current, wrapping round at the ends.
    void next();
    void previous();

    QString query() const { return m_query; }
    // Where each occurrence starts, in order.
    const QList<qsizetype> &starts() const { return m_starts; }
    qsizetype matchLength() const { return m_query.size(); }
    qsizetype count() const { return m_starts.size(); }
    // The index of the current occurrence, -1 with none.
    qsizetype current() const { return m_current; }
    qsizetype currentStart() const { return m_current < 0 ? -1 : m_starts[m_current]; }
    // The occurrences that overlap the characters [from, to), as a range [first, last) of indexes.
    std::pair<qsizetype, qsizetype> overlapping(qsizetype from, qsizetype to) const;
    // What the find bar says: "2 из 7", "Не найдено", or nothing without a query.
    QString status() const;

private:
    void search();

    QString m_folded;
    QString m_query;
    QList<qsizetype> m_starts;
    qsizetype m_current = -1;
    // Where the current occurrence started, kept while nothing is found.
    qsizetype m_anchor = 0;
};

} // namespace support
