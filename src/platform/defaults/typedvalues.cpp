// The store's typed getters and setters: each reads or writes one kind of value.
#include "platform/defaults/keyvaluestore.h"

namespace platform {

namespace {
// Only an exact match of kind counts, because value<T>() alone would convert: a stored LongLong 1
// asked for as a Double gives nullopt, not 1.0. An invalid variant has none of the kinds asked for
// below, so it gives nullopt too.
template <typename T> std::optional<T> typed(const QVariant &v, QMetaType::Type type)
{
    if (v.typeId() != type) return std::nullopt;
    return v.value<T>();
}
} // namespace

std::optional<bool> KeyValueStore::boolValue(const QString &key) const
{
    return typed<bool>(object(key), QMetaType::Bool);
}
std::optional<qint64> KeyValueStore::intValue(const QString &key) const
{
    return typed<qint64>(object(key), QMetaType::LongLong);
}
std::optional<double> KeyValueStore::doubleValue(const QString &key) const
{
    return typed<double>(object(key), QMetaType::Double);
}
std::optional<QString> KeyValueStore::stringValue(const QString &key) const
{
    return typed<QString>(object(key), QMetaType::QString);
}
std::optional<QByteArray> KeyValueStore::bytesValue(const QString &key) const
{
    return typed<QByteArray>(object(key), QMetaType::QByteArray);
}
std::optional<QDateTime> KeyValueStore::dateValue(const QString &key) const
{
    return typed<QDateTime>(object(key), QMetaType::QDateTime);
}
std::optional<QVariantList> KeyValueStore::arrayValue(const QString &key) const
{
    return typed<QVariantList>(object(key), QMetaType::QVariantList);
}
std::optional<QVariantMap> KeyValueStore::mapValue(const QString &key) const
{
    return typed<QVariantMap>(object(key), QMetaType::QVariantMap);
}

// All or nothing: ["a", "b"] comes back whole, ["a", 1] gives nullopt rather than just "a", and an
// empty array gives an empty list, not nullopt.
std::optional<QStringList> KeyValueStore::stringArrayValue(const QString &key) const
{
    const auto list = arrayValue(key);
    if (!list) return std::nullopt;
    QStringList out;
    out.reserve(list->size());
    for (const QVariant &v : *list) {
        // Checked before toString(), which would turn a number into text without complaint.
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

void KeyValueStore::setBool(const QString &key, bool value)
{
    // The variant takes its kind from the argument's C++ type, which has to be the kind the
    // matching getter tests for.
    put(key, QVariant(value));
}
void KeyValueStore::setInt(const QString &key, qint64 value)
{
    // Spelled as qlonglong so that the kind is LongLong, the one intValue() accepts; an Int would
    // read back as nullopt.
    put(key, QVariant::fromValue<qlonglong>(value));
}
void KeyValueStore::setDouble(const QString &key, double value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setString(const QString &key, const QString &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setBytes(const QString &key, const QByteArray &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setDate(const QString &key, const QDateTime &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setArray(const QString &key, const QVariantList &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setStringArray(const QString &key, const QStringList &value)
{
    // A QStringList put straight into a variant would have a kind of its own, which arrayValue()
    // does not match and isAllowed() refuses, so the strings become elements of a QVariantList.
    QVariantList list;
    list.reserve(value.size());
    for (const QString &s : value)
        list.append(s);
    put(key, QVariant(list));
}
void KeyValueStore::setMap(const QString &key, const QVariantMap &value)
{
    put(key, QVariant(value));
}

} // namespace platform
