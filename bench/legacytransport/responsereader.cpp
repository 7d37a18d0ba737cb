/*
 * Turns the bytes of an HTTP/1.1 answer, arriving in pieces of any size, into a status, header
 * fields and body pieces. feed() loops over m_step while m_state is Head or Body: line-shaped
 * steps gather their bytes in m_line through feedLine(), so a line may be split over several
 * calls, while body bytes go straight to the sink. takeHead() picks the framing and the next step,
 * and takeChunkSize() loads m_remaining for each chunk. The caller must pass again the bytes
 * feed() did not use, and call finish() once the connection has closed.
 */
#include "responsereader.h"

#include <algorithm>

namespace bench::legacy {
using namespace platform;
using namespace platform::http;

namespace {

// The cast makes bytes from 0x80 up compare as 128 to 255, so `u >= 127` refuses them together
// with DEL; `u <= 32` covers the control characters and the space.
bool isToken(QByteArrayView name)
{
    if (name.isEmpty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':' || c == '"' || c == '(' || c == ')' || c == ',' || c == '/' || c == ';' ||
            c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '{' ||
            c == '}')
            return false;
    }
    return true;
}

// Empty text is not digits, so an empty Content-Length or an empty list item ("5,,5") is
// malformed. Signs are refused here too, which toLongLong() alone would accept.
bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A line without its ending (LF, or CR LF).
QByteArrayView withoutEnding(QByteArrayView line)
{
    // The LF has to go first: the CR of a "\r\n" is at the end only after that.
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

} // namespace

// Failed is final: feed() then uses no more bytes and finish() leaves the recorded error alone.
void ResponseReader::fail(int code, QString message)
{
    m_state = State::Failed;
    m_errorCode = code;
    m_error = std::move(message);
}

// Adds bytes of `in` to the line being read, up to and including its LF.
qsizetype ResponseReader::feedLine(QByteArrayView in, bool *complete)
{
    // For "5\r\nhello" this takes 3 bytes and leaves "hello" to the next step. Without an LF it
    // takes everything and the line goes on in the next call.
    const qsizetype end = in.indexOf('\n');
    const qsizetype take = end < 0 ? in.size() : end + 1;
    m_line.append(in.first(take));
    *complete = end >= 0;
    return take;
}

qsizetype ResponseReader::feed(QByteArrayView in, const BodySink &body)
{
    qsizetype used = 0;
    // Once the answer is Done or Failed nothing more is used, so bytes after the end of the answer
    // stay with the caller.
    while (used < in.size() && (m_state == State::Head || m_state == State::Body)) {
        const QByteArrayView rest = in.sliced(used);
        switch (m_step) {
        case Step::Head: {
            bool complete = false;
            used += feedLine(rest, &complete);
            // Checked before completeness, so an endless head fails as soon as it passes the limit
            // and a complete one that is too long is refused as well.
            if (m_line.size() > kMaxHeadBytes) {
                fail(UrlError::CannotParseResponse, QStringLiteral("the answer's head is too long"));
                break;
            }
            // The head ends with an empty line.
            if (!complete || !(m_line.endsWith("\n\n") || m_line.endsWith("\n\r\n"))) break;
            // A false result has already set Failed, which ends the loop. After a 1xx head the
            // result is true with m_state still Head, so the caller has to feed the remaining
            // bytes again to reach the real answer.
            if (!takeHead()) break;
            // A head that ends the answer (no body) or the body's start: the caller looks at it first.
            return used;
        }
        case Step::Data: {
            qsizetype take = rest.size();
            // The minimum is taken in 64 bits and is no larger than the piece itself, so it fits
            // qsizetype even when m_remaining would not. An UntilClose body takes the whole piece.
            if (m_framing == Framing::Length) take = qsizetype(std::min<qint64>(take, m_remaining));
            used += take;
            if (m_framing == Framing::Length) m_remaining -= take;
            // The piece is counted before the sink sees it, so when the sink says stop the
            // returned count still covers what it was given.
            if (!body(rest.first(take))) return used;
            if (m_framing == Framing::Length && m_remaining == 0) m_state = State::Done;
            break;
        }
        case Step::ChunkSize: {
            bool complete = false;
            used += feedLine(rest, &complete);
            if (m_line.size() > kMaxLineBytes) {
                fail(UrlError::CannotParseResponse, QStringLiteral("a chunk line is too long"));
                break;
            }
            if (!complete) break;
            // `line` keeps the bytes alive for the view passed below, and m_line is left empty for
            // the next line.
            const QByteArray line = std::exchange(m_line, {});
            if (!takeChunkSize(withoutEnding(line))) break;
            // Size 0 marks the last chunk. It has no data and no chunk end of its own, so
            // "0\r\n\r\n" goes to the trailer, whose empty line ends the answer.
            if (m_remaining > 0) {
                m_step = Step::ChunkData;
            } else {
                m_step = Step::Trailer;
            }
            break;
        }
        case Step::ChunkData: {
            const qsizetype take = qsizetype(std::min<qint64>(rest.size(), m_remaining));
            used += take;
            m_remaining -= take;
            // The step moves on before the sink is called; if the sink stops at the chunk's last
            // byte, the next feed() resumes at the chunk's ending.
            if (m_remaining == 0) m_step = Step::ChunkEnd;
            if (!body(rest.first(take))) return used;
            break;
        }
        case Step::ChunkEnd: {
            bool complete = false;
            used += feedLine(rest, &complete);
            // Only "\n" or "\r\n" may follow the data. "X\r\n" fails by its 3 bytes, "X\n" by what
            // is left without the ending; a single byte that is no LF waits for the next one.
            if (m_line.size() > 2 || (complete && !withoutEnding(m_line).isEmpty())) {
                fail(UrlError::CannotParseResponse, QStringLiteral("a chunk does not end where its size says"));
                break;
            }
            if (!complete) break;
            m_line.clear();
            m_step = Step::ChunkSize;
            break;
        }
        case Step::Trailer: {
            bool complete = false;
            const qsizetype took = feedLine(rest, &complete);
            used += took;
            // Two limits apply: m_line bounds one trailer line, m_trailerBytes all of them
            // together, since m_line is emptied after each line.
            m_trailerBytes += took;
            if (m_line.size() > kMaxLineBytes || m_trailerBytes > kMaxHeadBytes) {
                fail(UrlError::CannotParseResponse, QStringLiteral("the answer's trailer is too long"));
                break;
            }
            if (!complete) break;
            const QByteArray line = std::exchange(m_line, {});
            // Trailer fields are dropped, not added to m_headers; only the empty line matters.
            if (withoutEnding(line).isEmpty()) m_state = State::Done;
            break;
        }
        }
    }
    return used;
}

// Parses the gathered head and chooses how the body is read. It returns false only after fail();
// on true, m_state is Head after an interim answer, Body when a body follows and Done when there
// is none.
bool ResponseReader::takeHead()
{
    const QByteArray head = std::exchange(m_line, {});
    const QList<QByteArray> lines = head.split('\n');
    // The status line: "HTTP/1.x NNN reason".
    const QByteArrayView statusLine = withoutEnding(lines.first());
    // In "HTTP/1.1 200 OK" the space is at index 8, the status at 9 to 11 and the next space at
    // 12. The reason may be missing altogether, so 12 bytes are enough.
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine[8] != ' ' ||
        !isDigits(statusLine.sliced(9, 3)) || (statusLine.size() > 12 && statusLine[12] != ' ')) {
        fail(UrlError::CannotParseResponse, QStringLiteral("the answer has no valid status line"));
        return false;
    }
    const int status = statusLine.sliced(9, 3).toInt();
    // Three digits can still spell 000 to 099, which are refused here.
    if (status < 100) {
        fail(UrlError::CannotParseResponse, QStringLiteral("the answer's status is not valid"));
        return false;
    }
    Headers headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = withoutEnding(lines[i]);
        // The empty line that ends the head splits into "\r" and an empty piece, neither of which
        // is a field.
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(':');
        // A missing or empty name fails, and so does a space before the colon or a folded line
        // that begins with a space, because isToken() refuses spaces.
        if (colon <= 0 || !isToken(line.first(colon))) {
            fail(UrlError::CannotParseResponse, QStringLiteral("the answer has a malformed header field"));
            return false;
        }
        headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    // Checked before m_status and m_headers are set, so an interim answer leaves no trace in them.
    if (status >= 100 && status < 200) {
        if (status == 101) {
            fail(UrlError::CannotParseResponse, QStringLiteral("the server switched protocols unasked"));
            return false;
        }
        return true; // an interim answer: the real one follows
    }
    m_status = status;
    m_headers = std::move(headers);

    std::optional<QByteArray> transferCoding;
    std::optional<qint64> length;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Repeated fields are joined as a list: "gzip" and "chunked" become "gzip, chunked",
            // which the comparison below refuses.
            transferCoding = transferCoding ? *transferCoding + ", " + value : value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Repeated, or a list: every value must be the same.
            for (const QByteArray &part : value.split(',')) {
                const QByteArray digits = part.trimmed();
                // Eighteen digits stay below the qint64 maximum, so toLongLong() cannot overflow.
                // "5, 5" gives 5, while "5, 6" fails.
                if (!isDigits(digits) || digits.size() > 18 || (length && *length != digits.toLongLong())) {
                    fail(UrlError::CannotParseResponse, QStringLiteral("the answer's length is malformed"));
                    return false;
                }
                length = digits.toLongLong();
            }
        }
    }
    m_state = State::Body;
    if (m_bodyless || status == 204 || status == 304) {
        m_state = State::Done;
    } else if (transferCoding) {
        // Chunked framing wins over a Content-Length, which is then ignored and leaves m_length at
        // -1, although it had to be well formed above.
        if (transferCoding->trimmed().toLower() != "chunked") {
            fail(UrlError::CannotParseResponse, QStringLiteral("the answer's transfer coding is not chunked"));
            return false;
        }
        m_framing = Framing::Chunked;
        m_step = Step::ChunkSize;
    } else if (length) {
        m_framing = Framing::Length;
        m_length = *length;
        m_remaining = *length;
        m_step = Step::Data;
        // An empty body must end here: no byte may ever come to run the Data step, and finish()
        // would then report a lost connection.
        if (m_remaining == 0) m_state = State::Done;
    } else {
        m_framing = Framing::UntilClose;
        m_step = Step::Data;
    }
    return true;
}

bool ResponseReader::takeChunkSize(QByteArrayView line)
{
    // chunk-size [ BWS ";" extension ] : hexadecimal digits, then nothing but an extension.
    qsizetype digits = 0;
    qint64 size = 0;
    while (digits < line.size() && hexValue(line[digits]) >= 0) {
        // Fifteen hexadecimal digits give at most 2^60 - 1, which fits qint64; a sixteenth fails
        // before it is added. Leading zeros count as digits.
        if (digits == 15) {
            fail(UrlError::CannotParseResponse, QStringLiteral("a chunk size is too large"));
            return false;
        }
        size = size * 16 + hexValue(line[digits]);
        ++digits;
    }
    QByteArrayView rest = line.sliced(digits);
    while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest = rest.sliced(1);
    // "1A;x=y" gives 1 * 16 + 10 = 26 and leaves ";x=y", which is accepted and ignored. "1A x"
    // fails, as does a line without any digit.
    if (digits == 0 || (!rest.isEmpty() && rest.front() != ';')) {
        fail(UrlError::CannotParseResponse, QStringLiteral("a chunk line is malformed"));
        return false;
    }
    m_remaining = size;
    return true;
}

void ResponseReader::finish()
{
    // Only this framing takes the closed connection as a proper end; an answer that is already
    // Done or Failed keeps its state.
    if (m_state == State::Body && m_framing == Framing::UntilClose) {
        m_state = State::Done;
        return;
    }
    if (m_state == State::Head || m_state == State::Body)
        fail(UrlError::NetworkConnectionLost, m_state == State::Head
                                                  ? QStringLiteral("the connection ended before an answer")
                                                  : QStringLiteral("the connection ended inside the answer"));
}

} // namespace bench::legacy
