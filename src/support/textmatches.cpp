#include "support/textmatches.h"

#include <QCoreApplication>
#include <QStringMatcher>

#include <algorithm>

namespace support {

namespace {

// The text case-folded character by character (simple folding), so that every position in it is
// the same position in the text. ASCII, nearly all of a log, takes the short way; characters
// outside the basic plane are left as they are.
QString folded(const QString &text)
{
    QString out(text.size(), Qt::Uninitialized);
    const char16_t *from = reinterpret_cast<const char16_t *>(text.utf16());
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = from[i];
        if (c < 0x80)
            to[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        else if (QChar::isSurrogate(c))
            to[i] = c;
        else
            to[i] = QChar::toCaseFolded(c);
    }
    return out;
}

} // namespace

void TextMatches::setText(const QString &text)
{
    m_folded = folded(text);
    search();
}

void TextMatches::setQuery(const QString &query)
{
    m_query = query;
    search();
}

void TextMatches::search()
{
    m_starts.clear();
    m_current = -1;
    if (m_query.isEmpty()) {
        m_anchor = 0;
        return;
    }
    const QString needle = folded(m_query);
    if (needle.size() == 1) {
        // One character: the vectorised search for a character beats the matcher's tables.
        const QChar c = needle.front();
        for (qsizetype at = m_folded.indexOf(c); at >= 0; at = m_folded.indexOf(c, at + 1))
            m_starts.append(at);
    } else {
        const QStringMatcher matcher(needle, Qt::CaseSensitive);
        for (qsizetype at = matcher.indexIn(m_folded, 0); at >= 0; at = matcher.indexIn(m_folded, at + needle.size()))
            m_starts.append(at);
    }
    if (m_starts.isEmpty()) return;
    const auto from = std::lower_bound(m_starts.cbegin(), m_starts.cend(), m_anchor);
    m_current = from == m_starts.cend() ? 0 : from - m_starts.cbegin();
    m_anchor = m_starts[m_current];
}

void TextMatches::next()
{
    if (m_starts.isEmpty()) return;
    m_current = (m_current + 1) % m_starts.size();
    m_anchor = m_starts[m_current];
}

void TextMatches::previous()
{
    if (m_starts.isEmpty()) return;
    m_current = (m_current + m_starts.size() - 1) % m_starts.size();
    m_anchor = m_starts[m_current];
}

std::pair<qsizetype, qsizetype> TextMatches::overlapping(qsizetype from, qsizetype to) const
{
    // The first occurrence that ends after `from`, and the first that starts at or after `to`.
    const qsizetype length = m_query.size();
    const auto first = std::lower_bound(m_starts.cbegin(), m_starts.cend(), from - length + 1);
    const auto last = std::lower_bound(first, m_starts.cend(), to);
    return {first - m_starts.cbegin(), last - m_starts.cbegin()};
}

QString TextMatches::status() const
{
    if (m_query.isEmpty()) return QString();
    if (m_starts.isEmpty()) return QCoreApplication::translate("support", "Не найдено");
    return QCoreApplication::translate("support", "%1 из %2").arg(m_current + 1).arg(m_starts.size());
}

} // namespace support
