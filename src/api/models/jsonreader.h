#pragma once

// The typed JSON kit that every service record is read and written with.
//
// Rules it enforces:
// - A missing key and JSON null both give an absent field; a value of another JSON kind is a third
//   case: a lenient record drops it (the field stays absent or keeps its default), a strict record
//   fails as a whole.
// - No value is converted between JSON kinds: a number is never read from a string, a Boolean
//   never from 0 or 1, a string never from a number.
// - An integer field takes only a JSON number whose value is a whole number inside the field's
//   range (64-bit or 32-bit signed); 1.5 or 2^63 is a value of the wrong kind.
// - Encoders write present fields only and never write JSON null.
//
// A record describes its fields once, as a table of `field(key, &Record::member)`; the same table
// drives decoding, encoding and (where the record has one) equality, so a key can never be read
// under one name and written under another. In the table a `std::optional` member is an optional
// field; a plain member is required in a strict record and keeps its default in a lenient one,
// and it is always written.

#include "api/models/jsontextwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace api::json {

// A JSON key written as a string literal; no allocation and no strlen.
struct Key {
    QLatin1StringView name;
    template <qsizetype N> constexpr Key(const char (&literal)[N]) : name(literal, N - 1) {}
};

enum class Mode { Lenient, Strict };

// --- Reading and writing one value -----------------------------------------------------------

// Codec<T>::read gives the value, or absent when the JSON value is not of T's kind (null included:
// callers deal with null before they ask). Codec<T>::write writes T as JSON text.
// Records provide `static std::optional<T> fromJson(const QJsonValue &)` and
// `void writeJson(json::TextWriter &) const`.
template <class T> struct Codec {
    static std::optional<T> read(const QJsonValue &value) { return T::fromJson(value); }
    static void write(TextWriter &out, const T &value) { value.writeJson(out); }
};

inline std::optional<qint64> readInt64(const QJsonValue &value)
{
    if (!value.isDouble()) return std::nullopt;
    // toInteger() gives its fallback when the number is not a whole qint64; asking with two
    // different fallbacks tells a stored 0 from a rejected value.
    const qint64 v = value.toInteger(0);
    if (v != 0 || value.toInteger(1) == 0) return v;
    return std::nullopt;
}

template <> struct Codec<qint64> {
    static std::optional<qint64> read(const QJsonValue &value) { return readInt64(value); }
    static void write(TextWriter &out, qint64 value) { out.value(value); }
};

template <> struct Codec<qint32> {
    static std::optional<qint32> read(const QJsonValue &value)
    {
        const auto v = readInt64(value);
        if (!v || *v < std::numeric_limits<qint32>::min() || *v > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return qint32(*v);
    }
    static void write(TextWriter &out, qint32 value) { out.value(qint64(value)); }
};

template <> struct Codec<double> {
    static std::optional<double> read(const QJsonValue &value)
    {
        if (!value.isDouble()) return std::nullopt;
        return value.toDouble();
    }
    static void write(TextWriter &out, double value) { out.value(value); }
};

template <> struct Codec<bool> {
    static std::optional<bool> read(const QJsonValue &value)
    {
        if (!value.isBool()) return std::nullopt;
        return value.toBool();
    }
    static void write(TextWriter &out, bool value) { out.value(value); }
};

template <> struct Codec<QString> {
    static std::optional<QString> read(const QJsonValue &value)
    {
        if (!value.isString()) return std::nullopt;
        return value.toString();
    }
    static void write(TextWriter &out, const QString &value) { out.value(value); }
};

// An array reads only when every element reads; a null element fails it like any other.
template <class T> struct Codec<QList<T>> {
    static std::optional<QList<T>> read(const QJsonValue &value)
    {
        if (!value.isArray()) return std::nullopt;
        const QJsonArray array = value.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (const QJsonValueConstRef element : array) {
            auto item = Codec<T>::read(element);
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        }
        return out;
    }
    static void write(TextWriter &out, const QList<T> &list)
    {
        out.beginArray();
        for (const T &item : list)
            Codec<T>::write(out, item);
        out.endArray();
    }
};

// A dictionary keyed by strings reads only when every value reads.
template <class T> struct Codec<QMap<QString, T>> {
    static std::optional<QMap<QString, T>> read(const QJsonValue &value)
    {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject object = value.toObject();
        QMap<QString, T> out;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            auto item = Codec<T>::read(it.value());
            if (!item) return std::nullopt;
            out.insert(it.key(), std::move(*item));
        }
        return out;
    }
    static void write(TextWriter &out, const QMap<QString, T> &map)
    {
        out.beginObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            out.key(it.key());
            Codec<T>::write(out, it.value());
        }
        out.endObject();
    }
};

// --- Field tables ----------------------------------------------------------------------------

template <class M> struct FieldValue {
    using type = M;
};
template <class T> struct FieldValue<std::optional<T>> {
    using type = T;
};

// One field of a record: its key, its member and the rule that reads and writes its value
// (the value type's Codec unless the field says otherwise).
template <class R, class M, class Rule> struct Field {
    Key key;
    M R::*member;
};

template <class Rule = void, class R, class M> constexpr auto field(Key key, M R::*member)
{
    using V = typename FieldValue<M>::type;
    using UsedRule = std::conditional_t<std::is_void_v<Rule>, Codec<V>, Rule>;
    return Field<R, M, UsedRule>{key, member};
}

// Reads the fields of one JSON object under one of the two rules. After the first failure of a
// strict record the remaining reads are skipped.
class ObjectReader {
public:
    ObjectReader(QJsonObject object, Mode mode) : m_object(std::move(object)), m_mode(mode) {}

    bool failed() const { return m_failed; }

    // An optional field: a missing key or null gives absent.
    template <class T, class Rule = Codec<T>> void read(Key key, std::optional<T> &out) { out = take<T, Rule>(key); }

    // A plain field: keeps its default in a lenient record, is required in a strict one.
    template <class T, class Rule = Codec<T>> void read(Key key, T &out)
    {
        if (m_failed) return;
        const QJsonValue v = m_object.value(key.name);
        if (v.isUndefined() || v.isNull()) {
            if (m_mode == Mode::Strict) m_failed = true;
            return;
        }
        auto r = Rule::read(v);
        if (r)
            out = std::move(*r);
        else if (m_mode == Mode::Strict)
            m_failed = true;
    }

    // The value under `key`, absent when missing, null or (in a lenient record) of another kind.
    template <class T, class Rule = Codec<T>> std::optional<T> take(Key key)
    {
        if (m_failed) return std::nullopt;
        const QJsonValue v = m_object.value(key.name);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        auto r = Rule::read(v);
        if (!r && m_mode == Mode::Strict) m_failed = true;
        return r;
    }

    template <class R, class... F> void readFields(R &record, const std::tuple<F...> &fields)
    {
        std::apply([&](const F &...f) { (readField(record, f), ...); }, fields);
    }

private:
    template <class R, class M, class Rule> void readField(R &record, const Field<R, M, Rule> &f)
    {
        read<typename FieldValue<M>::type, Rule>(f.key, record.*(f.member));
    }

    QJsonObject m_object;
    Mode m_mode;
    bool m_failed = false;
};

// Writes the fields of one record as members of the object being written: present fields only,
// plain (non-optional) fields always.
template <class T, class Rule = Codec<T>> void writeMember(TextWriter &out, Key key, const std::optional<T> &value)
{
    if (value) {
        out.key(key.name);
        Rule::write(out, *value);
    }
}

template <class T, class Rule = Codec<T>> void writeMember(TextWriter &out, Key key, const T &value)
{
    out.key(key.name);
    Rule::write(out, value);
}

template <class R, class M, class Rule> void writeField(TextWriter &out, const R &record, const Field<R, M, Rule> &f)
{
    writeMember<typename FieldValue<M>::type, Rule>(out, f.key, record.*(f.member));
}

// Writes a whole record as one object.
template <class R, class... F> void writeFields(TextWriter &out, const R &record, const std::tuple<F...> &fields)
{
    out.beginObject();
    std::apply([&](const F &...f) { (writeField(out, record, f), ...); }, fields);
    out.endObject();
}

// Decodes a record that needs nothing beyond its field table.
template <class R, class... F>
std::optional<R> decodeFields(const QJsonValue &value, Mode mode, const std::tuple<F...> &fields)
{
    if (!value.isObject()) return std::nullopt;
    ObjectReader reader(value.toObject(), mode);
    R record{};
    reader.readFields(record, fields);
    if (reader.failed()) return std::nullopt;
    return record;
}

// --- Whole documents -------------------------------------------------------------------------

// Parses `data` and reads it as T. Absent when the bytes are not JSON or T rejects the value.
template <class T> std::optional<T> decode(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return Codec<T>::read(QJsonValue(document.object()));
    if (document.isArray()) return Codec<T>::read(QJsonValue(document.array()));
    return std::nullopt;
}

// Writes T as compact JSON text.
template <class T> QByteArray encode(const T &value)
{
    TextWriter out;
    Codec<T>::write(out, value);
    return out.take();
}

// The encoded form of a record as a JSON object (for callers that want to look inside).
template <class T> QJsonObject toObject(const T &value)
{
    return QJsonDocument::fromJson(encode(value)).object();
}

} // namespace api::json
