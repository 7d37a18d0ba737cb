#pragma once

#include "platform/defaults/keyvaluestore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

// What a store's file holds, for the store tests.

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The values in the file at `path`, read through a copy in a folder of its own (a store opened over
// the file itself in this process would see the live stores' values rather than the file). The copy
// is a write: a disk that refuses this process's writes gives none.
inline QVariantMap fileValues(const QString &path)
{
    const QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("copy.defaults"));
    if (!QFile::copy(path, copy)) return {};
    const platform::KeyValueStore store(copy);
    QVariantMap out;
    for (const QString &key : store.keys())
        out.insert(key, store.object(key));
    return out;
}
