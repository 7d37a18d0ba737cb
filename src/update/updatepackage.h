#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace update {

// The signed update package: a tar archive (ustar) of the program folder, followed by a trailer of
// 80 bytes: the signer's key id (the first 8 bytes of the SHA-256 of its public key), the Ed25519
// signature of the archive bytes (64) and the marker "VLMUPD01".
namespace package {

inline constexpr int kTrailerSize = 80;
inline constexpr char kMagic[] = "VLMUPD01";

enum class Verdict { Ok, Unsigned, ForeignSigner, BadSignature };

QByteArray keyId(const QByteArray &publicKey);
// Checks the trailer against the pinned public keys; on success `archive` is the signed tar part.
Verdict verify(QByteArrayView bytes, const QList<QByteArray> &publicKeys, QByteArrayView *archive = nullptr);
// Appends the trailer (for the signing tool and tests).
QByteArray sign(const QByteArray &archive, const QByteArray &privateKey, const QByteArray &publicKey);

// Pinned keys from their text: hexadecimal keys of 32 bytes separated by blanks or commas; other
// words are skipped.
QList<QByteArray> parseKeys(const QString &text);

} // namespace package

// One member of a tar archive after the safety checks.
struct TarEntry {
    enum class Type { File, Directory, Symlink };
    QString path; // relative, normalised, no "." or ".." parts
    Type type = Type::File;
    unsigned mode = 0644;
    QByteArrayView data;
    QString linkTarget;
};

// Reads a ustar archive. Refuses (none, with the reason) checksum errors, truncated members,
// kinds other than files, folders and symbolic links, absolute paths, ".." parts, duplicate
// paths, members below a symbolic link, and links that point outside the archive's root.
std::optional<QList<TarEntry>> readTar(QByteArrayView bytes, QString *why = nullptr);

// Writes `data` whole to the open file `fd`: 0, or the errno value it failed with.
using WriteStep = std::function<int(int fd, QByteArrayView data)>;

// Writes the entries below `root` (which must exist and be empty): folders, then files (never
// through an existing name), then links. `progress` hears the fraction of bytes written. On a
// failure `error`, when given, holds the errno value of the step that failed. `write` stands in
// for the writes of the files' bytes (write(2) when empty).
bool extractTar(const QList<TarEntry> &entries, const QString &root, QString *why = nullptr,
                const std::function<void(double)> &progress = {}, int *error = nullptr, const WriteStep &write = {});

// A ustar archive of the given members (for the packaging tool and tests).
QByteArray writeTar(const QList<TarEntry> &entries);

} // namespace update
