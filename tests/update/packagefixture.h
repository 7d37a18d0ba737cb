/*
 * Builds what an update test needs: tar entries, a release archive made from them, a signature
 * over that archive, and a temporary folder laid out like an installed program. Bytes go from the
 * entry helpers through releaseTar into signedPackage, and InstallFolder::package puts the result
 * on disk for an installer set up with options().
 */
#pragma once

// Signed update packages and install folders made at run time: the keys are fresh for every run.

#include "platform/crypto/crypto.h"
#include "update/archiveinstaller.h"
#include "update/updatepackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

struct SigningKey {
    QByteArray privateKey;
    QByteArray publicKey;
    static SigningKey make()
    {
        const auto pair = platform::crypto::ed25519Generate();
        // A failed generation gives two empty keys instead of ending the test here.
        return pair ? SigningKey{pair->first, pair->second} : SigningKey{};
    }
};

using update::TarEntry;

inline TarEntry tarFile(const QString &path, const QByteArray &data, unsigned mode = 0644)
{
    TarEntry e;
    e.path = path;
    e.mode = mode;
    // The entry views the bytes and does not own them, so the caller's array must live until
    // writeTar has run.
    e.data = QByteArrayView(data);
    return e;
}

inline TarEntry tarDir(const QString &path)
{
    TarEntry e;
    e.path = path;
    e.type = TarEntry::Type::Directory;
    e.mode = 0755;
    return e;
}

inline TarEntry tarLink(const QString &path, const QString &target)
{
    TarEntry e;
    e.path = path;
    e.type = TarEntry::Type::Symlink;
    e.linkTarget = target;
    e.mode = 0777;
    return e;
}

// A program folder as the new release ships it.
inline QByteArray releaseTar(const QByteArray &program, QList<TarEntry> extra = {})
{
    static const QByteArray readme = "release notes";
    // The link's target is relative to the link's own folder, so bin/current leads to bin/velmora.
    QList<TarEntry> entries = {tarDir("Velmora"), tarDir("Velmora/bin"), tarFile("Velmora/bin/velmora", program, 0755),
                               tarFile("Velmora/share/readme.txt", readme), tarLink("Velmora/bin/current", "velmora")};
    entries += extra;
    return update::writeTar(entries);
}

inline QByteArray signedPackage(const QByteArray &tar, const SigningKey &key)
{
    return update::package::sign(tar, key.privateKey, key.publicKey);
}

// An installed program folder, "<tmp>/opt/Velmora" unless told, holding "old" as its program and
// the manifest `manifest`.
struct InstallFolder {
    QTemporaryDir tmp;
    QString program;

    explicit InstallFolder(const QString &folder = "opt/Velmora", const QByteArray &manifest = "bin/velmora\n")
    {
        program = tmp.filePath(folder);
        QDir().mkpath(program + "/bin");
        write(program + "/bin/velmora", "old", 0755);
        // Without this file the installer refuses the folder as not replaceable.
        write(program + "/" + update::ArchiveInstaller::kMarker, manifest);
    }
    static void write(const QString &path, const QByteArray &data, int mode = 0644)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        f.close();
        // Qt keeps one hex digit each for owner, user, group and other, so octal 0755 becomes
        // 0x7755. A mode other than 0755 is written as 0x6644.
        f.setPermissions(mode == 0755 ? QFile::Permissions(0x7755) : QFile::Permissions(0x6644));
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        // The marker text keeps a missing file from comparing equal to an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    QString package(const QByteArray &bytes, const QString &name = "pkg.update") const
    {
        // The package lies at the temporary root, so it does not show up when a test lists "opt".
        const QString path = tmp.filePath(name);
        write(path, bytes);
        return path;
    }
    QByteArray programBytes() const
    {
        QFile f(program + "/bin/velmora");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    update::ArchiveInstaller::Options options(const QList<QByteArray> &keys) const
    {
        update::ArchiveInstaller::Options o;
        o.programFolder = program;
        o.publicKeys = keys;
        return o;
    }
};
