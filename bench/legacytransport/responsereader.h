#pragma once

#include "platform/http/transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace bench::legacy {
using namespace platform;
using namespace platform::http;

// Reads one HTTP/1.1 answer from the bytes of its connection as they arrive: the status line and
// the header fields, then the body by its framing (a declared length, chunks up to the last
// chunk, or the end of the connection). A body is whole only when its framing says so: a
// malformed chunk line, a declared length that is not reached or a connection that ends inside
// the answer is an error, never a shorter answer. Interim answers (1xx) are skipped.
class ResponseReader {
public:
    enum class State { Head, Body, Done, Failed };
    // Takes a piece of the body; false stops the reading (the reader stays in Body).
    using BodySink = std::function<bool(QByteArrayView)>;

    // `bodyless`: the answer to a HEAD request, which has no body whatever its head declares.
    explicit ResponseReader(bool bodyless = false) : m_bodyless(bodyless) {}

    // Takes bytes of the connection and returns how many of `in` it used. It stops after the head
    // (so that the caller can look at it before the body comes), at the end of the answer, on an
    // error, or when `body` says stop.
    qsizetype feed(QByteArrayView in, const BodySink &body);
    // The connection ended: the end of a body that runs to it, an error anywhere else.
    void finish();

    State state() const { return m_state; }
    int status() const { return m_status; }
    const Headers &headers() const { return m_headers; }
    // The body's declared length; -1 when it has none (chunks, or up to the end of the connection).
    qint64 declaredLength() const { return m_length; }
    // A failure's URL-loading code and what went wrong.
    int errorCode() const { return m_errorCode; }
    const QString &errorMessage() const { return m_error; }

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxLineBytes = 8 * 1024;

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Step { Head, Data, ChunkSize, ChunkData, ChunkEnd, Trailer };

    qsizetype feedLine(QByteArrayView in, bool *complete);
    bool takeHead();
    bool takeChunkSize(QByteArrayView line);
    void fail(int code, QString message);

    bool m_bodyless;
    State m_state = State::Head;
    Step m_step = Step::Head;
    Framing m_framing = Framing::None;
    int m_status = 0;
    Headers m_headers;
    qint64 m_length = -1;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk
    QByteArray m_line;      // the head, or the chunk line or trailer being read
    qsizetype m_trailerBytes = 0;
    int m_errorCode = 0;
    QString m_error;
};

} // namespace bench::legacy
