/*
 * Reads WireGuard configuration text line by line to compare two texts, to store one and to find
 * the server's host. A comparison brings both texts to a canonical form and, where those differ,
 * looks for lines that only one of them has. The stored form keeps order, case and comments and
 * changes only blanks and empty lines. profileServerAddress() expects that stored form, since it
 * matches "Endpoint" at the very start of a line, while wgEndpoint() trims and ignores case
 * itself.
 */
#include "tunnel/wgconfig.h"

#include "tunnel/textutil.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace tunnel {

namespace {

struct Section {
    QString header;
    QStringList lines;
};

// A line read as "key=value" after skipping leading "=" characters; none when it has no further
// "=" or nothing follows it.
struct Setting {
    QString key;
    QString value;
};

std::optional<Setting> readSetting(const QString &line)
{
    qsizetype start = 0;
    while (start < line.size() && line.at(start) == u'=')
        ++start;
    const qsizetype eq = line.indexOf(u'=', start);
    if (eq < 0) return std::nullopt;
    // Only the first "=" after the key splits, so base64 padding stays in the value:
    // "PublicKey=abc=" gives "PublicKey" and "abc=".
    Setting s{line.mid(start, eq - start), line.mid(eq + 1)};
    if (s.value.isEmpty()) return std::nullopt;
    return s;
}

bool isListKey(const QString &key)
{
    return key == u"address" || key == u"dns" || key == u"allowedips";
}

} // namespace

QString canonicalWgConfig(const QString &text)
{
    QList<Section> sections;
    for (const QString &raw : splitAtNewlines(text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections.append({line.toLower(), {}});
            continue;
        }
        // Settings ahead of the first header belong to no section and are left out; this also
        // keeps sections.last() below from running on an empty list.
        if (sections.isEmpty()) continue;
        const auto setting = readSetting(line);
        if (!setting) {
            sections.last().lines.append(line.toLower());
            continue;
        }
        const QString key = trimBlanks(setting->key).toLower();
        // The value keeps its case, because base64 keys that differ only in case are different
        // keys.
        QString value = trimBlanks(setting->value);
        if (isListKey(key)) {
            QStringList pieces;
            for (const QString &piece : value.split(u',', Qt::SkipEmptyParts))
                pieces.append(trimBlanks(piece));
            // Entries are trimmed before they are sorted, so "b, a" and "a,b" both become "a,b".
            sortByCodePoint(pieces);
            value = pieces.join(u',');
        }
        sections.last().lines.append(key + u'=' + value);
    }

    QStringList out;
    for (Section &s : sections) {
        // Sorting stays inside a section, so a setting remains with its own peer; the sections
        // themselves keep their order.
        sortByCodePoint(s.lines);
        out.append(s.header + u'\n' + s.lines.join(u'\n'));
    }
    return out.join(u'\n');
}

std::optional<QString> wgConfigDifference(const QString &a, const QString &b)
{
    const QString ca = canonicalWgConfig(a);
    const QString cb = canonicalWgConfig(b);
    if (ca == cb) return std::nullopt;
    const QStringList la = ca.split(u'\n', Qt::SkipEmptyParts);
    const QStringList lb = cb.split(u'\n', Qt::SkipEmptyParts);
    const QSet<QString> sa(la.begin(), la.end());
    const QSet<QString> sb(lb.begin(), lb.end());
    QStringList onlyOne;
    for (const QString &l : sa)
        if (!sb.contains(l)) onlyOne.append(l);
    for (const QString &l : sb)
        if (!sa.contains(l)) onlyOne.append(l);
    // The sets drop order and repeats, so this is reached when both texts have the same lines
    // arranged differently, such as two [Peer] sections swapped or one line doubled.
    if (onlyOne.isEmpty()) return QStringLiteral("structure");
    sortByCodePoint(onlyOne);
    // Gives the name alone: "dns=1" against "dns=2" yields "dns". A header has no "=" and comes
    // back whole, as "[peer]".
    const QStringList pieces = onlyOne.first().split(u'=', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? onlyOne.first() : pieces.first();
}

std::optional<QString> wgEndpoint(const QString &text)
{
    for (const QString &raw : splitAtNewlines(text)) {
        const QString line = raw.trimmed();
        if (!line.toLower().startsWith(u"endpoint")) continue;
        const auto setting = readSetting(line);
        if (!setting) continue;
        const QString value = trimBlanks(setting->value);
        if (value.startsWith(u'[')) return value;
        const qsizetype colon = value.lastIndexOf(u':');
        if (colon < 0) return value;
        return value.left(colon);
    }
    return std::nullopt;
}

QString normalizedWgQuickConfig(const QString &text)
{
    QStringList out;
    for (const QString &raw : splitAtNewlines(text)) {
        const QString line = trimSpaces(raw);
        if (line.isEmpty()) {
            if (!out.isEmpty() && !out.last().isEmpty()) out.append(QString());
            continue;
        }
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            out.append(line);
            continue;
        }
        if (line.contains(u'=')) {
            QStringList parts = line.split(u'=');
            const QString key = trimSpaces(parts.takeFirst());
            // Joining the rest with "=" puts back the padding that the split took out:
            // "PublicKey=abc=" becomes "PublicKey = abc=".
            const QString value = trimSpaces(parts.join(u'='));
            // An empty value leaves no blank at the end of the line.
            out.append(value.isEmpty() ? key + QStringLiteral(" =") : key + QStringLiteral(" = ") + value);
            continue;
        }
        out.append(line);
    }
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out.join(u'\n');
}

std::optional<QString> profileServerAddress(const QString &normalizedConfig)
{
    for (const QString &line : normalizedConfig.split(u'\n')) {
        if (!line.startsWith(u"Endpoint")) continue;
        QString value = trimBlanks(line.mid(line.lastIndexOf(u'=') + 1));
        if (value.startsWith(u'[')) {
            // An IPv6 address in brackets, usually followed by ":port".
            const qsizetype close = value.indexOf(u']');
            // For "[a::b]:51820" the bracket closes at index 5, so four characters from index 1
            // give "a::b".
            return close < 0 ? value.mid(1) : value.mid(1, close - 1);
        }
        const qsizetype colon = value.indexOf(u':');
        return colon < 0 ? value : value.left(colon);
    }
    return std::nullopt;
}

} // namespace tunnel
