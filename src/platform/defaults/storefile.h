#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// A store's file: a magic number, then its values as Qt's data stream (version 6.4) writes them.
namespace platform::defaults {

// Identity of the file's current content: inode, size and modification time (empty: no file).
QByteArray stampOf(const QString &path);

// The same kind and the same stored form: 1 and 1.0, a null and an empty string, or two dates of
// one instant in other zones are different values here (each reads back as what was written).
bool sameValue(const QVariant &a, const QVariant &b);
// Both absent, or the same value.
bool sameValue(const std::optional<QVariant> &a, const std::optional<QVariant> &b);
// One of the kinds a store keeps (arrays and maps of them included).
bool isAllowed(const QVariant &v);

QByteArray serialized(const QVariantMap &values);

enum class FileRead {
    Read,
    // No file: no values.
    Missing,
    // Not a store file (or larger than any): set aside as "<path>.damaged" for support, no values.
    Damaged,
    // There, but not ours to read (a run as another user left it) or the disk fails to give it.
    Unreadable,
};
// Reads the store file at `path` into `values`; `why` tells why an unreadable one was not read.
FileRead readStoreFile(const QString &path, QVariantMap &values, QString *why);

} // namespace platform::defaults
