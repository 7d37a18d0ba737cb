#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// A store's file: a magic number, then its values as Qt's data stream (version 6.4) writes them;
// a shared store's file then has its write marks (readers that do not know them stop before them).
namespace platform::defaults {

// Which write of a shared store's file last set or removed each key: a number drawn afresh for
// each replacement, given to the keys that replacement changed; the others keep theirs. A key
// another process writes gets a new mark even when it writes the value the key had.
using WriteMarks = QHash<QString, quint64>;
// A mark for a new replacement.
quint64 newWriteMark();

// Identity of the file's current content: inode, size and modification time (empty: no file).
QByteArray stampOf(const QString &path);

// The same kind and the same stored form: 1 and 1.0, a null and an empty string, or two dates of
// one instant in other zones are different values here (each reads back as what was written).
bool sameValue(const QVariant &a, const QVariant &b);
// Both absent, or the same value.
bool sameValue(const std::optional<QVariant> &a, const std::optional<QVariant> &b);
// One of the kinds a store keeps (arrays and maps of them included).
bool isAllowed(const QVariant &v);

QByteArray serialized(const QVariantMap &values, const WriteMarks &marks = {});

enum class FileRead {
    Read,
    // No file: no values.
    Missing,
    // Not a store file (or larger than any): set aside as "<path>.damaged" for support, no values.
    Damaged,
    // There, but not ours to read (a run as another user left it) or the disk fails to give it.
    Unreadable,
};
// Reads the store file at `path` into `values` (and its write marks into `marks`, when given: none
// for a file written without them); `why` tells why an unreadable one was not read.
FileRead readStoreFile(const QString &path, QVariantMap &values, QString *why, WriteMarks *marks = nullptr);

} // namespace platform::defaults
