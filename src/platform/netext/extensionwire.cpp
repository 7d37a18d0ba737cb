/*
 * Builds and parses the frames exchanged with the extension process, and looks after the Unix
 * sockets they travel over. A sender encodes a whole frame at once; a receiver appends bytes as
 * they arrive and asks the reader for frames until it gets none, then checks whether the stream
 * broke. The socket name is derived from the profile identifier alone, so a profile keeps the same
 * path under one runtime folder.
 */
#include "platform/netext/extensionwire.h"

#include "platform/paths/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::netext::wire {

QByteArray encode(Kind kind, quint32 id, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(9 + payload.size());
    char len[4];
    // The length counts kind and id but not itself: a 3-byte payload gives length 8 and 12 bytes
    // on the wire.
    qToLittleEndian<quint32>(quint32(5 + payload.size()), len);
    out.append(len, 4);
    out.append(char(kind));
    char idBytes[4];
    qToLittleEndian<quint32>(id, idBytes);
    out.append(idBytes, 4);
    out.append(payload);
    return out;
}

QByteArray encodeReply(quint32 id, const std::optional<QByteArray> &data)
{
    // The leading byte keeps an empty data value apart from no data at all.
    QByteArray payload(1, data ? char(1) : char(0));
    if (data) payload.append(*data);
    return encode(Kind::Reply, id, payload);
}

std::optional<QByteArray> decodeReply(const QByteArray &payload)
{
    if (payload.isEmpty() || payload.at(0) == 0) return std::nullopt;
    return payload.mid(1);
}

std::optional<Frame> FrameReader::next()
{
    if (m_broken || m_buffer.size() < 4) return std::nullopt;
    const quint32 len = qFromLittleEndian<quint32>(m_buffer.constData());
    // Below 5 the payload size len - 5 would wrap around, and a huge length would keep the buffer
    // growing.
    if (len < 5 || len > kMaxFrame) {
        m_broken = true;
        return std::nullopt;
    }
    if (quint64(m_buffer.size()) < 4 + quint64(len)) return std::nullopt;
    const auto kind = quint8(m_buffer.at(4));
    if (kind != quint8(Kind::Message) && kind != quint8(Kind::Stop) && kind != quint8(Kind::Status) &&
        kind != quint8(Kind::Reply)) {
        // After a bad frame there is no way to find the next boundary, so the reader gives out
        // nothing more.
        m_broken = true;
        return std::nullopt;
    }
    Frame f{Kind(kind), qFromLittleEndian<quint32>(m_buffer.constData() + 5), m_buffer.mid(9, len - 5)};
    m_buffer.remove(0, 4 + len);
    return f;
}

bool peerIsSameUser(qintptr fd)
{
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (fd < 0 || getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred)) return false;
    return cred.uid == getuid();
}

QString socketPath(const QString &profileIdentifier)
{
    // A short, stable name keeps the path under the length limit of Unix socket addresses.
    const QByteArray digest = QCryptographicHash::hash(profileIdentifier.toUtf8(), QCryptographicHash::Sha256).toHex();
    return platform::paths::runtime() + QStringLiteral("/tunnel-") + QString::fromLatin1(digest.left(12)) +
           QStringLiteral(".sock");
}

int removeStaleSockets()
{
    // Bound sockets are listed with their paths in /proc/net/unix; a file that is not listed has
    // nobody behind it. (Connecting to find out would take the place of the app's own session.)
    QFile table(QStringLiteral("/proc/net/unix"));
    // Without the table every socket would look abandoned, so nothing is removed.
    if (!table.open(QIODevice::ReadOnly)) return 0;
    QSet<QString> bound;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const qsizetype slash = line.indexOf(" /");
        if (slash >= 0) bound.insert(QString::fromUtf8(line.mid(slash + 1).trimmed()));
    }
    const QDir dir(platform::paths::runtime());
    int removed = 0;
    // Sockets are listed only with the System filter.
    for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("tunnel-*.sock")}, QDir::System | QDir::Files)) {
        if (!bound.contains(info.absoluteFilePath()) && QFile::remove(info.absoluteFilePath())) ++removed;
    }
    return removed;
}

} // namespace platform::netext::wire
