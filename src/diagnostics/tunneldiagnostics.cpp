#include "diagnostics/tunneldiagnostics.h"

#include <QFile>
#include <QRegularExpression>

#include <vector>

namespace {

constexpr qsizetype kMaxTokenLength = 32;

bool isAllowed(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' ||
           u == u'.' || u == u':' || u == u'_';
}

bool allDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

std::optional<QString> readText(const QString &folder, const char *name)
{
    QFile in(folder + QLatin1Char('/') + QLatin1String(name));
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(in.readAll());
}

// Cuts white space, line breaks and NUL characters from both ends.
QString trimPadding(const QString &text)
{
    const auto pad = [](QChar c) { return c.isSpace() || c.unicode() == 0; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && pad(text[begin]))
        ++begin;
    while (end > begin && pad(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString sanitizeWord(const QString &token)
{
    const qsizetype eq = token.indexOf(QLatin1Char('='));
    if (eq <= 0) return TunnelDiagnostics::sanitizeToken(token);
    QString out = TunnelDiagnostics::sanitizeToken(token.left(eq)) + QLatin1Char('=');
    QString piece;
    for (qsizetype i = eq + 1; i < token.size(); ++i) {
        const QChar c = token[i];
        if (c == u'/' || c == u',' || c == u'=') {
            out += TunnelDiagnostics::sanitizeToken(piece);
            out += c;
            piece.clear();
        } else {
            piece += c;
        }
    }
    out += TunnelDiagnostics::sanitizeToken(piece);
    return out;
}

} // namespace

QString TunnelDiagnostics::keepAllowedCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isAllowed(c)) out += c;
    }
    return out;
}

bool TunnelDiagnostics::hasNonAddressCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        return !(hex || u == u':' || u == u'.');
    });
}

bool TunnelDiagnostics::looksLikeAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() >= 3) return !hasNonAddressCharacter(text);
    const QStringList octets = parts.first().split(QLatin1Char('.'));
    if (octets.size() != 4) return false;
    for (const QString &octet : octets) {
        if (octet.isEmpty() || !allDigits(octet)) return false;
    }
    if (parts.size() == 1) return true;
    return !parts[1].isEmpty() && allDigits(parts[1]);
}

QString TunnelDiagnostics::sanitizeToken(const QString &token)
{
    QString allowed = keepAllowedCharacters(token);
    if (allowed.isEmpty() || looksLikeAddress(allowed)) return QStringLiteral("-");
    // An address glued to other characters ("rx=:8.8.8.8", "10.0.0.3rtt12ms", "at 10.0.0.1.") is
    // masked in place; a run of five or more dotted numbers is not an address. IPv6 runs need "::"
    // or three colons, so times of day inside timestamps stay readable.
    static const QRegularExpression glued(QStringLiteral("(?<![0-9]|[0-9]\\.)[0-9]{1,3}(?:\\.[0-9]{1,3}){3}(?![0-9]|\\."
                                                         "[0-9])|[0-9A-Fa-f:]*::[0-9A-Fa-f:]*|(?:[0-9A-Fa-f]"
                                                         "{1,4}:){3,}[0-9A-Fa-f]{1,4}"));
    // Masking one address can leave another standing alone ("10.0.0.1.5::1x"), and so can the cut
    // ("...1.2.3.4.5" cut after the "4"): mask until nothing is left, after the cut as well. Each
    // pass that changes something makes the text shorter.
    const auto maskAll = [](QString &text) {
        for (qsizetype before = -1; before != text.size();) {
            before = text.size();
            text.replace(glued, QStringLiteral("-"));
        }
    };
    maskAll(allowed);
    allowed.truncate(kMaxTokenLength);
    maskAll(allowed);
    return allowed;
}

QStringList TunnelDiagnostics::sanitizeLines(const QString &text)
{
    QStringList result;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList tokens;
        for (const QString &token : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            tokens.append(sanitizeWord(token));
        result.append(tokens.join(QLatin1Char(' ')));
    }
    return result;
}

QStringList TunnelDiagnostics::lastLines(const QStringList &lines, int count)
{
    if (count <= 0) return {};
    // One pass into a ring of `count` slots, read out from the oldest slot.
    std::vector<QString> ring(static_cast<std::size_t>(count));
    qsizetype seen = 0;
    for (const QString &line : lines)
        ring[std::size_t(seen++ % count)] = line;
    QStringList result;
    const qsizetype kept = std::min<qsizetype>(seen, count);
    const qsizetype first = seen > count ? seen % count : 0;
    for (qsizetype i = 0; i < kept; ++i)
        result.append(ring[std::size_t((first + i) % count)]);
    return result;
}

std::optional<QString> TunnelDiagnostics::text(const std::optional<QString> &folder, int maxEventLines)
{
    if (!folder) return std::nullopt;
    QStringList sections;
    if (const auto session = readText(*folder, "session.rec")) {
        sections.append(QStringLiteral("--- session.rec ---"));
        sections += sanitizeLines(*session);
    }
    if (const auto heartbeat = readText(*folder, "hb.rec")) {
        sections.append(QStringLiteral("--- hb.rec ---"));
        sections += sanitizeLines(trimPadding(*heartbeat));
    }
    QStringList events;
    for (const char *name : {"events.1.log", "events.log"}) {
        auto content = readText(*folder, name);
        if (!content) continue;
        // A last line without its line break may still be being written: leave it out, unless
        // it is the only line.
        if (!content->endsWith(QLatin1Char('\n')) && content->contains(QLatin1Char('\n')))
            content->truncate(content->lastIndexOf(QLatin1Char('\n')) + 1);
        events += sanitizeLines(*content);
    }
    if (!events.isEmpty()) {
        const qsizetype total = events.size();
        const qsizetype hidden = std::max<qsizetype>(0, total - maxEventLines);
        sections.append(QStringLiteral("--- events.log (%1 строк, скрыто ранних: %2) ---").arg(total).arg(hidden));
        sections += lastLines(events, maxEventLines);
    }
    if (sections.isEmpty()) return std::nullopt;
    return sections.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
