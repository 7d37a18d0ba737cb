#pragma once

// Shared by the fuzz targets: the input as Qt types and a check that stops the run with a
// message when a property of the code under test does not hold.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline QString text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.constData());
    std::abort();
}

inline void check(bool condition, const char *what, const QByteArray &detail = {})
{
    if (!condition) fail(what, detail);
}

// The first byte picks one of `readers`, which gets the rest of the input.
template <class... Reader> void pick(const uint8_t *data, size_t size, Reader... readers)
{
    if (size == 0) return;
    const QByteArray input = bytes(data + 1, size - 1);
    const std::size_t chosen = data[0] % sizeof...(Reader);
    std::size_t at = 0;
    ((at++ == chosen ? readers(input) : void()), ...);
}

// The pieces of `input` between `separator`s, at most `max` of them (the last takes the rest).
inline QList<QByteArray> pieces(const QByteArray &input, QByteArrayView separator, qsizetype max)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() + 1 < max) {
        const qsizetype at = input.indexOf(separator, from);
        if (at < 0) break;
        out.append(input.mid(from, at - from));
        from = at + separator.size();
    }
    out.append(input.mid(from));
    return out;
}

// Reads numbers and pieces from the front of the input; past its end every read gives zeros or
// nothing.
class Cursor {
public:
    explicit Cursor(QByteArray input) : m_input(std::move(input)) {}

    bool atEnd() const { return m_at >= m_input.size(); }
    quint8 byte() { return atEnd() ? 0 : quint8(m_input[m_at++]); }
    quint16 u16()
    {
        const quint16 high = byte();
        return quint16(high << 8 | byte());
    }
    quint64 u64()
    {
        quint64 value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }
    // The next `size` bytes (fewer at the end).
    QByteArray take(qsizetype size)
    {
        const QByteArray out = m_input.mid(m_at, size);
        m_at += out.size();
        return out;
    }
    // The bytes up to the next `separator` (or the end), which is skipped.
    QByteArray until(QByteArrayView separator)
    {
        const qsizetype stop = m_input.indexOf(separator, m_at);
        if (stop < 0) return take(m_input.size() - m_at);
        const QByteArray out = m_input.mid(m_at, stop - m_at);
        m_at = stop + separator.size();
        return out;
    }
    QByteArray rest() { return take(m_input.size() - m_at); }

private:
    QByteArray m_input;
    qsizetype m_at = 0;
};
} // namespace fuzz
