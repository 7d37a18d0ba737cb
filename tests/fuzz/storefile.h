#pragma once

// The stored-file targets read their input from a file, as the stores do at start.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

namespace fuzz {

// Replaces the content of <temp>/<name> (in a private folder made once) and gives its path.
inline QString storeFile(const QString &name, const QByteArray &content)
{
    static const QString folder = [] {
        const QString path =
            QDir::tempPath() + QStringLiteral("/velmora-fuzz-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }();
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) std::abort();
    return path;
}

} // namespace fuzz
