#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The channel between a tunnel session and the extension process it runs: length-prefixed frames
// over a Unix socket in the private runtime folder.
//
//   u32 LE  length of what follows (kind + id + payload)
//   u8      kind
//   u32 LE  id: the request number of a message and its reply, the status value of a status report
//   bytes   payload
//
// Session to extension: Message (payload = the provider message), Stop.
// Extension to session: Status (id = the raw status), Reply (payload = u8 1 and the data, or u8 0
// for an answer without data).
namespace platform::netext::wire {

enum class Kind : quint8 {
    Message = 1,
    Stop = 2,
    Status = 16,
    Reply = 17,
};

struct Frame {
    Kind kind;
    quint32 id = 0;
    QByteArray payload;
};

inline constexpr quint32 kMaxFrame = 16 * 1024 * 1024;

// Whether a frame with a payload of this many bytes stays within kMaxFrame.
inline bool fitsInFrame(qsizetype payloadSize)
{
    return payloadSize >= 0 && payloadSize <= qsizetype(kMaxFrame) - 5;
}

QByteArray encode(Kind kind, quint32 id, const QByteArray &payload = {});
QByteArray encodeReply(quint32 id, const std::optional<QByteArray> &data);
std::optional<QByteArray> decodeReply(const QByteArray &payload);

// Collects bytes and hands out complete frames. A frame longer than kMaxFrame or of an unknown
// kind marks the stream as broken.
class FrameReader {
public:
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    std::optional<Frame> next();
    bool broken() const { return m_broken; }

private:
    QByteArray m_buffer;
    bool m_broken = false;
};

// Whether the process at the other end of the connected Unix socket `fd` runs as this user.
bool peerIsSameUser(qintptr fd);

// Where the extension of a profile listens: <runtime>/tunnel-<short id>.sock
QString socketPath(const QString &profileIdentifier);

// Removes the sockets of extensions that ended without cleaning up (a crash): those in the runtime
// folder that nobody listens on any more. Returns how many went.
int removeStaleSockets();

} // namespace platform::netext::wire
