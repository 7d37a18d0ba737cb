/*
 * Reduces typed text to a host name and carries its own Punycode coder for non-ASCII labels.
 * normalize() peels off everything around the host, encodes it through idnaToASCII() and only then
 * checks lengths and label shapes, so the limits apply to the ASCII form. stripToHost() strips
 * less, checks nothing and goes the other way through idnaToUnicode(). The encoder and the decoder
 * share adapt() and must use the same thresholds and digit values, or a label would not survive
 * the round trip.
 */
#include "api/client/domaininputnormalizer.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <limits>
#include <vector>

namespace api {

namespace {

// The parameters RFC 3492 fixes for Punycode; with other values the labels would no longer match
// those of other software.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Gives the bias for the next number from the size of the last one. For a first delta of 745 and 6
// points: 745 / 700 = 1, 1 / 6 adds 0, and 36 * 1 / (1 + 38) = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime)
{
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encodeDigit(std::uint32_t d)
{
    return char(d < 26 ? 'a' + d : '0' + (d - 26));
}

// The inverse of encodeDigit(): letters are 0 to 25, digits 26 to 35. Upper case is accepted too,
// though the encoder writes only lower case.
std::optional<std::uint32_t> decodeDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0' + 26;
    if (c >= u'a' && c <= u'z') return c - u'a';
    if (c >= u'A' && c <= u'Z') return c - u'A';
    return std::nullopt;
}

bool isAscii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7f) return false;
    return true;
}

// Keeps the part before the first occurrence of `c`.
QString cutAt(const QString &s, QChar c)
{
    const qsizetype i = s.indexOf(c);
    return i < 0 ? s : s.left(i);
}

QString removePrefix(const QString &s, QLatin1String prefix)
{
    return s.startsWith(prefix) ? s.mid(prefix.size()) : s;
}

qsizetype graphemeCount(const QString &s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// One label of 1 to 63 characters (1 + 61 + 1) that neither begins nor ends with a hyphen.
const QRegularExpression &labelPattern()
{
    // Anchored on the whole label: a plain "$" would also match before a final line break.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?")));
    return re;
}

} // namespace

std::optional<QString> DomainInputNormalizer::punycodeEncode(const QString &label)
{
    const QList<uint> input = label.toUcs4();
    QString output;
    for (uint c : input)
        if (c < 0x80) output.append(QChar(char16_t(c)));
    const std::uint32_t b = std::uint32_t(output.size());
    std::uint32_t h = b;
    // The separator is written only when there are ASCII characters before it.
    if (b > 0) output.append(QLatin1Char('-'));
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    const auto total = std::uint32_t(input.size());
    while (h < total) {
        // Each round handles the smallest code point not yet written, so they are encoded in
        // ascending order.
        std::uint32_t m = kMax;
        for (uint c : input)
            if (c >= n && c < m) m = c;
        // Dividing instead of multiplying finds an overflow before it can happen.
        if (m - n > (kMax - delta) / (h + 1)) return std::nullopt;
        delta += (m - n) * (h + 1);
        n = m;
        for (uint c : input) {
            // Counts the positions passed by characters already written; a wrap to 0 is an
            // overflow.
            if (c < n && ++delta == 0) return std::nullopt;
            if (c == n) {
                // Writes delta as digits of varying base. In "bücher", delta is (252 - 128) * 6 =
                // 744, plus 1 for the "b" before the "ü". 745 gives digit 10 (k), then 21 (v),
                // then 0 (a): "bcher-kva".
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
                    if (q < t) break;
                    output.append(QLatin1Char(encodeDigit(t + (q - t) % (kBase - t))));
                    q = (q - t) / (kBase - t);
                }
                output.append(QLatin1Char(encodeDigit(q)));
                bias = adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    return output;
}

std::optional<QString> DomainInputNormalizer::punycodeDecode(const QString &encoded)
{
    if (!isAscii(encoded)) return std::nullopt;
    std::vector<std::uint32_t> output;
    const qsizetype lastDash = encoded.lastIndexOf(QLatin1Char('-'));
    // The last hyphen separates, because the ASCII part may contain hyphens itself. In "bcher-kva"
    // the digits start at index 6. With a hyphen only at index 0 reading starts there, and
    // decodeDigit() refuses it.
    const qsizetype basic = lastDash < 0 ? 0 : lastDash;
    for (qsizetype j = 0; j < basic; ++j)
        output.push_back(encoded.at(j).unicode());
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    for (qsizetype in = basic > 0 ? basic + 1 : 0; in < encoded.size();) {
        const std::uint32_t oldi = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= encoded.size()) return std::nullopt;
            const auto digit = decodeDigit(encoded.at(in++).unicode());
            if (!digit) return std::nullopt;
            // This check and the one on `w` below come before the arithmetic, so the 32-bit values
            // cannot wrap.
            if (*digit > (kMax - i) / w) return std::nullopt;
            i += *digit * w;
            const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
            if (*digit < t) break;
            if (w > kMax / (kBase - t)) return std::nullopt;
            w *= kBase - t;
        }
        const auto count = std::uint32_t(output.size() + 1);
        bias = adapt(i - oldi, count, oldi == 0);
        if (i / count > kMax - n) return std::nullopt;
        // `i` holds both the code point and the position: "kva" reads as 745, and with 6 places
        // 745 / 6 = 124 gives 128 + 124 = 252 (ü), while 745 % 6 = 1 puts it after the "b".
        n += i / count;
        i %= count;
        // Surrogates and values above 0x10FFFF are no characters.
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + i, n);
        ++i;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(output.data()), qsizetype(output.size()));
}

std::optional<QString> DomainInputNormalizer::idnaToASCII(const QString &host)
{
    QStringList labels = host.split(QLatin1Char('.'));
    for (QString &label : labels) {
        // ASCII labels, including those already in "xn--" form, pass unchanged. Others are encoded
        // as they stand, so the caller lower-cases them first.
        if (isAscii(label)) continue;
        const auto encoded = punycodeEncode(label);
        if (!encoded) return std::nullopt;
        label = QLatin1String("xn--") + *encoded;
    }
    return labels.join(QLatin1Char('.'));
}

QString DomainInputNormalizer::idnaToUnicode(const QString &host)
{
    QStringList labels = host.split(QLatin1Char('.'));
    for (QString &label : labels) {
        // The prefix is matched in lower case only; stripToHost() lower-cases before it calls
        // this.
        if (!label.startsWith(QLatin1String("xn--"))) continue;
        if (const auto decoded = punycodeDecode(label.mid(4))) label = *decoded;
    }
    return labels.join(QLatin1Char('.'));
}

std::optional<QString> DomainInputNormalizer::normalize(const QString &input)
{
    if (!labelPattern().isValid()) return std::nullopt;
    QString s = input.trimmed().toLower();
    // Counts graphemes, so a letter with its combining marks counts once.
    if (s.isEmpty() || graphemeCount(s) > 600) return std::nullopt;
    // The scheme has to go before the cut at "/", which would otherwise leave just "https:".
    s = removePrefix(s, QLatin1String("https://"));
    s = removePrefix(s, QLatin1String("http://"));
    s = cutAt(s, QLatin1Char('/'));
    s = cutAt(s, QLatin1Char('?'));
    s = cutAt(s, QLatin1Char('#'));
    if (const qsizetype at = s.lastIndexOf(QLatin1Char('@')); at >= 0) s = s.mid(at + 1);
    s = cutAt(s, QLatin1Char(':'));
    s = removePrefix(s, QLatin1String("www."));
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!s.isEmpty() && isBlank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    while (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    if (s.isEmpty() || s.contains(QLatin1Char(' ')) || s.contains(QLatin1Char(','))) return std::nullopt;

    const auto ascii = idnaToASCII(s);
    // At most 253 characters, measured after encoding, which can lengthen a name.
    if (!ascii || ascii->size() >= 254) return std::nullopt;
    const QStringList labels = ascii->split(QLatin1Char('.'));
    if (labels.size() < 2) return std::nullopt;
    // Also refuses the empty label of "a..b".
    for (const QString &label : labels)
        if (!labelPattern().match(label).hasMatch()) return std::nullopt;
    const QString &top = labels.last();
    // A plain last label must be letters only, which refuses addresses such as 192.168.0.1. An
    // "xn--" label may contain digits and hyphens, so it is exempt.
    if (!top.startsWith(QLatin1String("xn--"))) {
        if (top.size() < 2) return std::nullopt;
        for (QChar c : top)
            if (c < QLatin1Char('a') || c > QLatin1Char('z')) return std::nullopt;
    }
    return *ascii;
}

QString DomainInputNormalizer::stripToHost(const QString &input)
{
    QString s = input.trimmed().toLower();
    s = removePrefix(s, QLatin1String("https://"));
    s = removePrefix(s, QLatin1String("http://"));
    s = removePrefix(s, QLatin1String("www."));
    s = cutAt(s, QLatin1Char('/'));
    s = cutAt(s, QLatin1Char('?'));
    return idnaToUnicode(s);
}

} // namespace api
