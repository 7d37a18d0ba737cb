// An HTTP/1.1 answer as its connection delivers it. The first byte sets the size of the pieces
// the stream arrives in (and whether the answer is to a HEAD request); what is read (head, body,
// outcome) must not depend on the pieces, a body is handed on only as far as the framing allows,
// and a declared length that the reader calls whole is the length of the body.

#include "fuzzinput.h"
#include "platform/http/responsereader.h"

using platform::http::ResponseReader;

namespace {

struct Read {
    ResponseReader::State state = ResponseReader::State::Head;
    int status = 0;
    platform::http::Headers headers;
    QByteArray body;
    int code = 0;
};

Read readAll(const QByteArray &stream, qsizetype piece, bool bodyless, bool closes)
{
    ResponseReader reader(bodyless);
    Read out;
    auto body = [&out](QByteArrayView chunk) {
        out.body += chunk;
        return true;
    };
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        QByteArrayView in = QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at));
        while (!in.isEmpty() &&
               (reader.state() == ResponseReader::State::Head || reader.state() == ResponseReader::State::Body)) {
            const qsizetype used = reader.feed(in, body);
            fuzz::check(used >= 0 && used <= in.size(), "the reader uses only what it was given");
            in = in.sliced(used);
            if (used == 0) break;
        }
    }
    if (closes) reader.finish();
    out.state = reader.state();
    out.status = reader.status();
    out.headers = reader.headers();
    out.code = reader.errorCode();
    if (out.state == ResponseReader::State::Done && reader.declaredLength() >= 0 && !bodyless)
        fuzz::check(out.body.size() == reader.declaredLength(), "a whole body has its declared length");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray stream = fuzz::bytes(data + 1, size - 1);
    const bool bodyless = data[0] & 0x80;
    const bool closes = data[0] & 0x40;
    const Read whole = readAll(stream, qMax<qsizetype>(1, stream.size()), bodyless, closes);
    const Read pieces = readAll(stream, 1 + data[0] % 32, bodyless, closes);
    fuzz::check(whole.state == pieces.state && whole.status == pieces.status && whole.headers == pieces.headers &&
                    whole.code == pieces.code,
                "the outcome does not depend on how the stream arrives");
    // A failed read may stop at different points inside the body; what came before is the same.
    if (whole.state != ResponseReader::State::Failed)
        fuzz::check(whole.body == pieces.body, "the same body whichever way the stream arrives");
    fuzz::check(whole.body.size() <= stream.size(), "the body comes from the stream");
    if (whole.state == ResponseReader::State::Done)
        fuzz::check(whole.status >= 200 && whole.status <= 999, "a whole answer has a final status");
    return 0;
}
