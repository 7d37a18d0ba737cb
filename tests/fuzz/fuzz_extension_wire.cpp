// The frames the tunnel extension sends over its socket. The first byte sets the size of the
// pieces the stream arrives in; the frames read must not depend on it, and each frame encodes
// back to the bytes it was read from.

#include "fuzzinput.h"
#include "platform/netext/extensionwire.h"

#include <QList>

using namespace platform::netext;

namespace {

struct Read {
    QList<wire::Frame> frames;
    bool broken = false;
};

Read readAll(const QByteArray &stream, qsizetype piece)
{
    wire::FrameReader reader;
    Read out;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        reader.append(stream.mid(at, piece));
        while (std::optional<wire::Frame> frame = reader.next())
            out.frames.append(*frame);
    }
    out.broken = reader.broken();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray stream = fuzz::bytes(data + 1, size - 1);
    const Read whole = readAll(stream, qMax<qsizetype>(1, stream.size()));
    const Read pieces = readAll(stream, 1 + data[0] % 16);
    fuzz::check(whole.frames.size() == pieces.frames.size() && whole.broken == pieces.broken,
                "the frames read do not depend on how the stream arrives");

    QByteArray encoded;
    for (qsizetype i = 0; i < whole.frames.size(); ++i) {
        const wire::Frame &frame = whole.frames.at(i);
        fuzz::check(frame.kind == pieces.frames.at(i).kind && frame.id == pieces.frames.at(i).id &&
                        frame.payload == pieces.frames.at(i).payload,
                    "the same frame whichever way the stream arrives");
        encoded += wire::encode(frame.kind, frame.id, frame.payload);
        if (frame.kind == wire::Kind::Reply) wire::decodeReply(frame.payload);
    }
    fuzz::check(stream.startsWith(encoded), "frames encode back to the bytes they were read from");
    return 0;
}
