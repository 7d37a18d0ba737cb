/*
 * Builds compact JSON text by appending to one byte buffer. Callers open an object or array, write
 * keys and values in order, and close it; two flags, m_needComma and m_afterKey, carry the
 * position between calls, and separator() runs before each opener, key and value. Nothing here
 * checks nesting, so begin and end calls must be paired by the caller.
 */
#include "api/models/jsontextwriter.h"

#include <charconv>
#include <cmath>

namespace api::json {

void TextWriter::beginObject()
{
    separator();
    m_out.append('{');
    // The first member of a new object must not be preceded by a comma.
    m_needComma = false;
}

void TextWriter::endObject()
{
    m_out.append('}');
    // Whatever follows the closed object at the outer level is a sibling and needs a comma.
    m_needComma = true;
}

void TextWriter::beginArray()
{
    separator();
    m_out.append('[');
    m_needComma = false;
}

void TextWriter::endArray()
{
    m_out.append(']');
    m_needComma = true;
}

// The name is copied without escaping, so it must be ASCII with no quote, backslash or control
// character. The QString overload escapes and suits keys that come from data.
void TextWriter::key(QLatin1StringView name)
{
    separator();
    m_out.append('"');
    m_out.append(name.data(), name.size());
    m_out.append("\":", 2);
    // Marks that the next write is this key's value, not another member.
    m_afterKey = true;
}

void TextWriter::key(const QString &name)
{
    separator();
    appendString(name);
    m_out.append(':');
    m_afterKey = true;
}

void TextWriter::value(bool v)
{
    separator();
    if (v)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

void TextWriter::value(qint64 v)
{
    separator();
    // The longest qint64, -9223372036854775808, takes 20 characters. to_chars adds no terminator,
    // so the length comes from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    m_out.append(buffer, result.ptr - buffer);
}

void TextWriter::value(double v)
{
    separator();
    // JSON has no form for infinities or NaN, and null is never written; such a value cannot
    // come from JSON in the first place, so it is written as 0.
    if (!std::isfinite(v)) v = 0;
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double:
    // 0.1 stays "0.1" and 3.0 becomes "3".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    m_out.append(buffer, result.ptr - buffer);
}

void TextWriter::value(const QString &v)
{
    separator();
    appendString(v);
}

void TextWriter::appendString(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    // Room for the worst case (every unit a six-byte escape), trimmed afterwards.
    const qsizetype start = m_out.size();
    m_out.resize(start + text.size() * 6 + 2);
    // Taken after the resize, which may move the buffer.
    char *out = m_out.data() + start;
    *out++ = '"';
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *out++ = char(c);
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case u'"':
                *out++ = '"';
                break;
            case u'\\':
                *out++ = '\\';
                break;
            case u'\b':
                *out++ = 'b';
                break;
            case u'\f':
                *out++ = 'f';
                break;
            case u'\n':
                *out++ = 'n';
                break;
            case u'\r':
                *out++ = 'r';
                break;
            case u'\t':
                *out++ = 't';
                break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex[c >> 4];
                *out++ = hex[c & 0xF];
            }
            continue;
        }
        // Joins a surrogate pair and consumes its second unit: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The p < end test comes first so that a high surrogate at the end reads
        // nothing beyond the text.
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        // UTF-8 length follows the code point: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC.
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            // Two UTF-16 units became four bytes: still within the room reserved for them.
            *out++ = char(0xF0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3F));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    *out++ = '"';
    // Cuts the unused reserve: a two-unit text of "a" and a newline reserves 14 bytes and keeps 5.
    m_out.resize(out - m_out.constData());
}

} // namespace api::json
