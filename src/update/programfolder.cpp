/*
 * Decides whether an update may replace a program folder, by comparing what is on disk with the
 * manifest inside it. check walks the folder and reports the entries the manifest does not account
 * for; writeManifest builds that list from the same walk, so the two agree on what counts as an
 * entry. Both treat links as entries of their own and leave the manifest itself out.
 */
#include "update/programfolder.h"

#include "platform/paths/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <unistd.h>

namespace update::programfolder {

namespace {

constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;

bool underUsr(const QString &path)
{
    return path == QLatin1String("/usr") || path.startsWith(QLatin1String("/usr/"));
}

// Everything below `folder`, relative to it; links are listed, never followed.
QStringList entries(const QString &folder, QStringList *unreadable = nullptr)
{
    QStringList out;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = root.relativeFilePath(path);
        out << rel;
        // A folder that cannot be read may hold anything.
        const QFileInfo info(path);
        // Listing a folder needs read permission and reaching its entries needs execute
        // permission; without both, foreign files could go unseen.
        if (unreadable && info.isDir() && !info.isSymLink() &&
            ::access(QFile::encodeName(path).constData(), R_OK | X_OK) != 0)
            *unreadable << rel;
    }
    return out;
}

} // namespace

bool isPackageManaged(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    // Both the path as written and the one with links resolved are tested, so a link from or into
    // /usr counts. A missing folder has no canonical path.
    return underUsr(QDir::cleanPath(info.absoluteFilePath())) || (!canonical.isEmpty() && underUsr(canonical));
}

Verdict check(const QString &folder, QStringList *foreign)
{
    if (folder.isEmpty()) return Verdict::NotInstalled;
    const QDir dir(folder);
    const QString manifestPath = dir.filePath(QLatin1String(kManifest));
    const QFileInfo program(dir.filePath(QLatin1String(kExecutable)));
    if (!QFileInfo(manifestPath).isFile() || !program.isFile()) return Verdict::NotInstalled;
    if (isPackageManaged(folder)) return Verdict::PackageManaged;

    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly) || manifest.size() > kMaxManifestBytes) {
        // Without a usable manifest nothing can be shown to belong to the client, so the manifest
        // itself is named as the obstacle.
        if (foreign) *foreign = QStringList{QString::fromLatin1(kManifest)};
        return Verdict::ForeignFiles;
    }
    QSet<QString> listed;
    // Folders are the client's when the manifest names them or something inside them.
    QSet<QString> folders;
    for (const QByteArray &line : manifest.readAll().split('\n')) {
        const QString rel = QDir::cleanPath(QString::fromUtf8(line));
        if (line.isEmpty() || rel.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(rel)) continue;
        listed.insert(rel);
        // For lib/qt/x.so this adds lib and lib/qt.
        for (qsizetype slash = rel.indexOf(QLatin1Char('/')); slash > 0;
             slash = rel.indexOf(QLatin1Char('/'), slash + 1))
            folders.insert(rel.left(slash));
    }

    QStringList unreadable;
    QStringList found;
    for (const QString &rel : entries(folder, &unreadable)) {
        if (rel == QLatin1String(kManifest) || listed.contains(rel)) continue;
        const QFileInfo info(dir.filePath(rel));
        // A link to a folder gets no such pass; it has to be listed by its own path.
        if (info.isDir() && !info.isSymLink() && folders.contains(rel)) continue;
        found << rel;
    }
    // Even a listed folder counts as foreign when it is unreadable. The same path may be in
    // `found` already, hence removeDuplicates.
    found << unreadable;
    if (found.isEmpty()) return Verdict::Replaceable;
    if (foreign) {
        found.removeDuplicates();
        found.sort();
        *foreign = found;
    }
    return Verdict::ForeignFiles;
}

bool writeManifest(const QString &folder, int *error)
{
    QStringList all = entries(folder);
    all.removeAll(QString::fromLatin1(kManifest));
    // Sorting makes the text independent of the order in which the file system lists entries.
    all.sort();
    QByteArray text;
    for (const QString &rel : std::as_const(all)) {
        // A name that cannot be one line stays out, and the folder then counts as holding a
        // foreign file.
        if (rel.contains(QLatin1Char('\n'))) continue;
        text += rel.toUtf8() + '\n';
    }
    return platform::paths::writeFileAtomically(QDir(folder).filePath(QLatin1String(kManifest)), text,
                                                platform::paths::Durability::Synced, error);
}

} // namespace update::programfolder
