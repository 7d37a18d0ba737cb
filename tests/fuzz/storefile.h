#pragma once

// The stored-file targets read their input from a file, as the stores do at start.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

namespace fuzz {

// The private folder of this run (made once, 0700).
inline const QString &runFolder()
{
    static const QString folder = [] {
        const QString path =
            QDir::tempPath() + QStringLiteral("/velmora-fuzz-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }();
    return folder;
}

// Replaces the content of <folder>/<name>.
inline void writeFile(const QString &folder, const QString &name, const QByteArray &content)
{
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) std::abort();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the content of <temp>/<name> (in the private folder of the run) and gives its path.
inline QString storeFile(const QString &name, const QByteArray &content)
{
    writeFile(runFolder(), name, content);
    return runFolder() + u'/' + name;
}

// An empty folder <name> (0700) in the private folder of the run, emptied on every call.
inline QString storeFolder(const QString &name)
{
    const QString path = runFolder() + u'/' + name;
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path)) std::abort();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace fuzz
