/*
 * Splits, trims, sorts and parses text with rules fixed here and independent of the locale. The
 * two trimming functions share one loop and differ only in the characters they drop.
 */
#include "tunnel/textutil.h"

#include <algorithm>
#include <limits>

namespace tunnel {

namespace {

bool isLineBreak(char16_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isSpaceNotBreak(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

template <typename Pred> QString trimWith(const QString &text, Pred pred)
{
    qsizetype b = 0, e = text.size();
    while (b < e && pred(text.at(b)))
        ++b;
    // The lower bound b stops this loop, so text made up entirely of dropped characters gives an
    // empty string.
    while (e > b && pred(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

} // namespace

QStringList splitAtNewlines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i).unicode())) {
            // Each break character ends a line by itself, so CR LF yields an extra empty line
            // between the two.
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The remainder is always added: empty text gives one empty line, and "a" plus LF gives "a"
    // and "".
    lines.append(text.mid(start));
    return lines;
}

QString trimBlanks(const QString &text)
{
    return trimWith(text, isBlank);
}

QString trimSpaces(const QString &text)
{
    return trimWith(text, isSpaceNotBreak);
}

void sortByCodePoint(QStringList &list)
{
    // QString's own order compares UTF-16 units, which would put U+1F600 (first unit D83D) before
    // U+FF5E.
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        const auto ua = a.toUcs4();
        const auto ub = b.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
}

std::optional<qint64> parseInt64Strict(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative value so that the minimum fits.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c - u'0';
        // Division truncates towards zero, so this is the exact limit. With value
        // -922337203685477580, digit 8 passes and reaches the minimum, while digit 9 is refused.
        if (value < (min + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out
        // of range.
        if (value == min) return std::nullopt;
        return -value;
    }
    return value;
}

} // namespace tunnel
