/*
 * Packs, signs, verifies and unpacks update packages: a ustar archive followed by a fixed trailer
 * of key ID, signature and magic. verify checks the trailer and yields a view of the archive,
 * readTar validates a whole archive in memory, and extractTar writes the entries to disk.
 * extractTar does no path checks of its own and relies on the rules readTar enforces, so entries
 * from elsewhere need the same guarantees. The views that verify and readTar hand out point into
 * the caller's bytes, which must outlive them. sign and writeTar produce the formats that verify
 * and readTar read.
 */
#include "update/updatepackage.h"

#include "platform/crypto/crypto.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace package {

QByteArray keyId(const QByteArray &publicKey)
{
    // The first 8 of the 32 hash bytes serve as a short name for the key; they select a key and
    // prove nothing by themselves.
    return platform::crypto::sha256(publicKey).left(8);
}

// Tells the failures apart: Unsigned for no trailer, ForeignSigner when no key has the ID in the
// trailer, BadSignature when one has it but the signature does not match. `archive` is set only on
// Ok.
Verdict verify(QByteArrayView bytes, const QList<QByteArray> &publicKeys, QByteArrayView *archive)
{
    if (bytes.size() < kTrailerSize) return Verdict::Unsigned;
    const QByteArrayView trailer = bytes.last(kTrailerSize);
    if (trailer.last(8) != QByteArrayView(kMagic, 8)) return Verdict::Unsigned;
    const QByteArray id = trailer.first(8).toByteArray();
    const QByteArray signature = trailer.sliced(8, 64).toByteArray();
    // The signature covers the bytes before the trailer and nothing in it, matching what sign
    // passes to ed25519Sign.
    const QByteArrayView signedPart = bytes.first(bytes.size() - kTrailerSize);
    bool known = false;
    for (const QByteArray &key : publicKeys) {
        if (keyId(key) != id) continue;
        known = true;
        if (platform::crypto::ed25519Verify(key, signedPart, signature)) {
            if (archive) *archive = signedPart;
            return Verdict::Ok;
        }
    }
    return known ? Verdict::BadSignature : Verdict::ForeignSigner;
}

QByteArray sign(const QByteArray &archive, const QByteArray &privateKey, const QByteArray &publicKey)
{
    return archive + keyId(publicKey) + platform::crypto::ed25519Sign(privateKey, archive) + QByteArray(kMagic, 8);
}

// Accepts keys separated by white space or commas. A word that is not exactly 64 hex digits, which
// make 32 bytes, is skipped silently, so a mistyped key shows up as a shorter or empty list.
QList<QByteArray> parseKeys(const QString &text)
{
    QList<QByteArray> keys;
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts))
        if (hex.match(word).hasMatch()) keys << QByteArray::fromHex(word.toLatin1());
    return keys;
}

} // namespace package

namespace {

constexpr qsizetype kBlock = 512;
constexpr int kMaxEntries = 100000;

bool fail(QString *why, const QString &text)
{
    if (why) *why = text;
    return false;
}

QString field(QByteArrayView header, qsizetype offset, qsizetype length)
{
    QByteArrayView f = header.sliced(offset, length);
    const qsizetype nul = f.indexOf('\0');
    if (nul >= 0) f = f.first(nul);
    return QString::fromUtf8(f);
}

// Reads an octal header number, skipping leading NULs and spaces and stopping at the first one
// after a digit. A field without digits gives none, not 0. The digits 0000644 followed by a NUL
// give 420.
std::optional<quint64> octal(QByteArrayView header, qsizetype offset, qsizetype length)
{
    quint64 value = 0;
    bool any = false;
    for (qsizetype i = offset; i < offset + length; ++i) {
        const char c = header[i];
        if (c == '\0' || c == ' ') {
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;
        // Keeps the next step within 64 bits: the largest value let through, 2^60, becomes at most
        // 2^63 + 7.
        if (value > (quint64(1) << 60)) return std::nullopt;
        value = value * 8 + quint64(c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

// "a/./b/" -> "a/b"; none for an absolute path, a ".." part or an empty path.
std::optional<QString> normalisedPath(const QString &raw)
{
    if (raw.isEmpty() || raw.startsWith(QLatin1Char('/')) || raw.contains(QLatin1Char('\\'))) return std::nullopt;
    QStringList parts;
    for (const QString &part : raw.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) return std::nullopt;
        parts << part;
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

// Bounds the links followed for one starting link, so a loop such as a to b to a ends in a
// refusal; it also bounds the recursion of resolveLink.
constexpr int kMaxLinkHops = 40;

// Where `target`, read from the folder `where`, leads once every link of the archive on the way is
// followed (as the system will); none when it climbs out of the root, is absolute or loops.
std::optional<QStringList> resolveLink(QStringList where, const QString &target, const QHash<QString, QString> &links,
                                       int &hops)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return std::nullopt;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (where.isEmpty()) return std::nullopt;
            where.removeLast();
            continue;
        }
        where << part;
        const auto link = links.constFind(where.join(QLatin1Char('/')));
        if (link == links.cend()) continue;
        if (++hops > kMaxLinkHops) return std::nullopt;
        where.removeLast();
        // The link's own name has been taken off again, as its target is read from the folder that
        // holds it. `where` then becomes the resolved place, so a later ".." starts there: with
        // cur linking to lib/v1, the target cur/../x leads to lib/x.
        const std::optional<QStringList> resolved = resolveLink(where, *link, links, hops);
        if (!resolved) return std::nullopt;
        where = *resolved;
    }
    return where;
}

// Whether a link at `path` pointing at `target` stays inside the root, through any chain of links.
bool linkStaysInside(const QString &path, const QString &target, const QHash<QString, QString> &links)
{
    QStringList where = path.split(QLatin1Char('/'));
    where.removeLast();
    int hops = 0;
    return resolveLink(where, target, links, hops).has_value();
}

int writeAll(int fd, QByteArrayView data)
{
    qsizetype done = 0;
    // write may take only part of the data, so the loop goes on from `done`; a call interrupted by
    // a signal is repeated.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

// Fills length - 1 zero-padded digits and a closing NUL: 0644 in a field of 8 becomes 0000644 and
// a NUL.
void putOctal(QByteArray &header, int offset, int length, quint64 value)
{
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(length - 1, '0');
    header.replace(offset, length - 1, digits);
    header[offset + length - 1] = '\0';
}

} // namespace

// Walks the archive member by member and refuses it as a whole at the first one that breaks a
// rule, so the caller gets the full list or none. Nothing touches the disk here. Entry data are
// views into `bytes`, not copies.
std::optional<QList<TarEntry>> readTar(QByteArrayView bytes, QString *why)
{
    QList<TarEntry> entries;
    QSet<QString> seen;
    QSet<QString> links;
    qsizetype pos = 0;
    auto refuse = [why](const QString &text) -> std::optional<QList<TarEntry>> {
        fail(why, text);
        return std::nullopt;
    };
    while (true) {
        if (pos + kBlock > bytes.size()) return refuse(QStringLiteral("truncated archive"));
        const QByteArrayView header = bytes.sliced(pos, kBlock);
        if (header.count('\0') == kBlock) break; // the end marker
        const auto checksum = octal(header, 148, 8);
        // The checksum is the sum of the header's bytes as unsigned values, with its own 8 bytes
        // counted as spaces, since it cannot include itself.
        quint64 sum = 0;
        for (qsizetype i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? quint64(' ') : quint64(static_cast<unsigned char>(header[i]));
        if (!checksum || *checksum != sum) return refuse(QStringLiteral("bad header checksum"));
        if (!header.sliced(257, 5).startsWith("ustar")) return refuse(QStringLiteral("not a ustar archive"));
        const auto size = octal(header, 124, 12);
        const auto mode = octal(header, 100, 8);
        if (!size || !mode) return refuse(QStringLiteral("bad header number"));
        const qsizetype dataStart = pos + kBlock;
        // Checked against what is left before `size` is converted to a signed type or used to move
        // `pos`, so neither can overflow.
        if (*size > quint64(bytes.size() - dataStart)) return refuse(QStringLiteral("truncated member"));
        QString rawName = field(header, 0, 100);
        const QString prefix = field(header, 345, 155);
        if (!prefix.isEmpty()) rawName = prefix + QLatin1Char('/') + rawName;
        const auto path = normalisedPath(rawName);
        if (!path) return refuse(QStringLiteral("unsafe path: ") + rawName);
        // The program folder's manifest names a file a line: a name that cannot be one line, or
        // holds any other control character, is refused.
        if (std::any_of(path->cbegin(), path->cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
            return refuse(QStringLiteral("control character in a name: ") +
                          QString::fromLatin1(path->toUtf8().toPercentEncoding("/")));

        TarEntry e;
        e.path = *path;
        e.mode = unsigned(*mode) & 07777;
        const char type = header[156];
        if (type == '0' || type == '\0') {
            e.type = TarEntry::Type::File;
            e.data = bytes.sliced(dataStart, qsizetype(*size));
        } else if (type == '5') {
            e.type = TarEntry::Type::Directory;
        } else if (type == '2') {
            e.type = TarEntry::Type::Symlink;
            e.linkTarget = field(header, 157, 100);
            // With no other links given, this tests the target's text alone: a link bin/x to
            // ../lib/y passes and one to ../../y does not.
            if (!linkStaysInside(e.path, e.linkTarget, {}))
                return refuse(QStringLiteral("link leaves the folder: ") + e.path);
        } else {
            return refuse(QStringLiteral("unsupported member kind in ") + e.path);
        }
        if (seen.contains(e.path)) return refuse(QStringLiteral("duplicate member: ") + e.path);
        // Nothing is written through a link: no member may lie below one.
        for (qsizetype slash = e.path.indexOf(QLatin1Char('/')); slash >= 0;
             slash = e.path.indexOf(QLatin1Char('/'), slash + 1))
            if (links.contains(e.path.left(slash))) return refuse(QStringLiteral("member below a link: ") + e.path);
        if (e.type == TarEntry::Type::Symlink) {
            // The loop above finds members that come after their link; this one finds those that
            // came before it.
            for (const QString &other : seen)
                if (other.startsWith(e.path + QLatin1Char('/')))
                    return refuse(QStringLiteral("member below a link: ") + other);
            links.insert(e.path);
        }
        seen.insert(e.path);
        entries << e;
        // Checked after the append: 100000 members pass and the next one is refused.
        if (entries.size() > kMaxEntries) return refuse(QStringLiteral("too many members"));
        // Data are padded to whole blocks: 700 bytes take (700 + 511) / 512 = 2 blocks, so `pos`
        // moves 1024 past the data start.
        pos = dataStart + ((qsizetype(*size) + kBlock - 1) / kBlock) * kBlock;
    }
    // Each link on its own stays inside; followed through the others (in whatever order they
    // came), it must too.
    QHash<QString, QString> targets;
    for (const TarEntry &e : entries)
        if (e.type == TarEntry::Type::Symlink) targets.insert(e.path, e.linkTarget);
    for (const TarEntry &e : entries)
        if (e.type == TarEntry::Type::Symlink && !linkStaysInside(e.path, e.linkTarget, targets))
            return refuse(QStringLiteral("link leaves the folder: ") + e.path);
    return entries;
}

// Works in three passes, folders, files, then links, so that no file or folder is made through a
// link from the archive. It stops at the first failure and leaves what it has written so far;
// removing that is up to the caller.
bool extractTar(const QList<TarEntry> &entries, const QString &root, QString *why,
                const std::function<void(double)> &progress, int *error, const WriteStep &write)
{
    const QDir dir(root);
    qint64 total = 0, written = 0;
    for (const TarEntry &e : entries)
        total += e.data.size();
    auto parentOf = [&dir](const QString &path) { return QFileInfo(dir.filePath(path)).absolutePath(); };
    // The errno value of the step that failed goes with the reason; read before the text is made.
    auto failed = [why, error](int code, const QString &what, const QString &path) {
        if (error) *error = code;
        return fail(why, what + path);
    };
    // Permissions are cut to 0755 and the owner keeps full access: 0777 becomes 0755, and 0500
    // becomes 0700, which lets the next pass create files inside.
    for (const TarEntry &e : entries) {
        if (e.type != TarEntry::Type::Directory) continue;
        if (!dir.mkpath(e.path)) return failed(errno, QStringLiteral("cannot create "), e.path);
        // On the folder just made, never through a link.
        const int fd = ::open(QFile::encodeName(dir.filePath(e.path)).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return failed(errno, QStringLiteral("cannot open "), e.path);
        ::fchmod(fd, mode_t((e.mode & 0755) | 0700));
        ::close(fd);
    }
    for (const TarEntry &e : entries) {
        if (e.type != TarEntry::Type::File) continue;
        if (!dir.mkpath(parentOf(e.path))) return failed(errno, QStringLiteral("cannot create the folder of "), e.path);
        const QByteArray name = QFile::encodeName(dir.filePath(e.path));
        // O_EXCL demands that the file be new, so an existing file or link at this name is an
        // error and is not overwritten. The mode given here is subject to the umask, hence the
        // fchmod once the data are written.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              mode_t((e.mode & 0755) | 0600));
        if (fd < 0) return failed(errno, QStringLiteral("cannot create "), e.path);
        int code = write ? write(fd, e.data) : writeAll(fd, e.data);
        ::fchmod(fd, mode_t((e.mode & 0755) | 0600));
        // A file system may report the lack of room only when the file is closed.
        if (::close(fd) != 0 && code == 0) code = errno;
        if (code != 0) return failed(code, QStringLiteral("cannot write "), e.path);
        written += e.data.size();
        // Progress counts bytes of file data; an archive whose files are all empty reports none,
        // which also avoids dividing by zero.
        if (progress && total > 0) progress(double(written) / double(total));
    }
    for (const TarEntry &e : entries) {
        if (e.type != TarEntry::Type::Symlink) continue;
        if (!dir.mkpath(parentOf(e.path))) return failed(errno, QStringLiteral("cannot create the folder of "), e.path);
        const QByteArray name = QFile::encodeName(dir.filePath(e.path));
        if (::symlink(QFile::encodeName(e.linkTarget).constData(), name.constData()) != 0)
            return failed(errno, QStringLiteral("cannot create the link "), e.path);
    }
    return true;
}

QByteArray writeTar(const QList<TarEntry> &entries)
{
    QByteArray out;
    for (const TarEntry &e : entries) {
        QByteArray header(kBlock, '\0');
        const QByteArray name = e.path.toUtf8();
        header.replace(0, std::min<qsizetype>(name.size(), 100), name.left(100));
        putOctal(header, 100, 8, e.mode);
        // Owner, group and modification time are written as zero, so the same entries give the
        // same bytes.
        putOctal(header, 108, 8, 0);
        putOctal(header, 116, 8, 0);
        const qsizetype size = e.type == TarEntry::Type::File ? e.data.size() : 0;
        putOctal(header, 124, 12, quint64(size));
        putOctal(header, 136, 12, 0);
        header[156] = e.type == TarEntry::Type::File ? '0' : e.type == TarEntry::Type::Directory ? '5' : '2';
        if (e.type == TarEntry::Type::Symlink) {
            const QByteArray target = e.linkTarget.toUtf8();
            header.replace(157, std::min<qsizetype>(target.size(), 100), target.left(100));
        }
        header.replace(257, 6, QByteArray("ustar\0", 6));
        header.replace(263, 2, "00");
        // The checksum is taken last, over the finished header with its own field set to spaces,
        // then stored as six digits, a NUL and a space. A field changed after this point would
        // make readTar refuse the member.
        header.replace(148, 8, QByteArray(8, ' '));
        quint64 sum = 0;
        for (char c : header)
            sum += static_cast<unsigned char>(c);
        const QByteArray digits = QByteArray::number(sum, 8).rightJustified(6, '0');
        header.replace(148, 6, digits);
        header[154] = '\0';
        header[155] = ' ';
        out += header;
        if (size > 0) {
            out += e.data.toByteArray();
            // Pads to a full block: 700 bytes get 512 - 188 = 324 zeros. The outer remainder turns
            // 512 into 0 for a size that is already a multiple.
            out += QByteArray((kBlock - size % kBlock) % kBlock, '\0');
        }
    }
    out += QByteArray(2 * kBlock, '\0');
    return out;
}

} // namespace update
