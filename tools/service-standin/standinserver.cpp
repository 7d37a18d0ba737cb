/*
 * Answers HTTP requests over TLS on the loopback address, with scripted replies taking precedence
 * over registered handlers. Bytes of a connection gather in its buffer until a whole request is
 * there; dispatch() then picks the reply and respond() writes it, at once or in pieces through a
 * timer, the pace channel or write signals. While an answer is outstanding the socket is marked in
 * m_busy, and further bytes are only stored, so that answers of one connection don't overlap. The
 * maps and the paced list are keyed by socket pointer, so the disconnect handler clears them
 * before the socket is deleted.
 */
#include "standinserver.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSslServer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>

// Names match in any letter case and the first match wins. An absent header gives nullopt, which
// differs from one present with an empty value.
std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

namespace {
HttpReply typedReply(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpReply r;
    r.status = status;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", contentType));
    r.body = body;
    return r;
}
} // namespace

HttpReply HttpReply::json(int status, const QByteArray &body)
{
    return typedReply(status, "application/json", body);
}

HttpReply HttpReply::text(int status, const QByteArray &body)
{
    return typedReply(status, "text/plain; charset=utf-8", body);
}

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The C locale keeps the English day and month names that HTTP requires whatever the system's
// language; the time is taken in UTC because "GMT" is a fixed text in the format.
QByteArray httpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}
} // namespace

StandinServer::StandinServer(QSslConfiguration tls, QObject *parent) : QObject(parent), m_server(new QSslServer(this))
{
    m_server->setSslConfiguration(tls);
    // QSslServer announces a connection once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &StandinServer::onConnection);
}

// Port 0 lets the system choose a free port, which port() tells afterwards.
bool StandinServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 StandinServer::port() const
{
    return m_server->serverPort();
}

void StandinServer::routePrefix(const QByteArray &method, const QByteArray &prefix, Handler handler)
{
    m_prefixRoutes.append({method, prefix, std::move(handler)});
}

void StandinServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
    m_routes.insert({method, path}, std::move(handler));
}

// Scripts queue up per path, whatever the method: a second one for the same path waits until the
// first is used up.
void StandinServer::script(const QByteArray &path, const HttpReply &reply, int times)
{
    m_scripts[path].push_back({reply, times});
}

// Answers already under way, such as a delayed or trickled one, hold their own copy of the reply
// and go on.
void StandinServer::clearScripts()
{
    m_scripts.clear();
}

void StandinServer::setPaceChannel(int fd)
{
    m_paceFd = fd;
    m_pace = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pace, &QSocketNotifier::activated, this, &StandinServer::onBeat);
}

// Counts the 'b' bytes that have arrived and sends one byte of every paced answer for each. A body
// "abc" thus needs three beats, and two beats read together send two bytes.
void StandinServer::onBeat()
{
    char heard[256];
    int beats = 0;
    // The loop drains the channel until read() fails or meets the end, so the descriptor has to be
    // non-blocking; otherwise the read after the last beat would stall the event loop.
    for (;;) {
        const ssize_t n = ::read(m_paceFd, heard, sizeof heard);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            // The test's end is closed: no beat comes any more.
            m_pace->setEnabled(false);
            break;
        }
        beats += int(std::count(heard, heard + n, 'b'));
    }
    for (; beats > 0; --beats) {
        // The beat took the last word: whether a piece waits is said again.
        m_saidPaced = false;
        // The index moves on only when an answer stays in the list, since removeAt() shifts the
        // next one into its place.
        for (qsizetype i = 0; i < m_paced.size();) {
            PacedAnswer &a = m_paced[i];
            a.socket->write(a.body.mid(a.sent++, 1));
            if (a.sent < a.body.size()) {
                ++i;
                continue;
            }
            // Copied out first, because removeAt() ends the life of the entry that `a` refers to.
            // The entry and the busy mark are settled before the disconnect, whose handler clears
            // the same containers.
            QSslSocket *socket = a.socket;
            const bool keepAlive = a.keepAlive;
            m_paced.removeAt(i);
            m_busy[socket] = false;
            if (!keepAlive) socket->disconnectFromHost();
        }
    }
    sayWhetherPaced();
}

// Writes a word only when the state differs from the last one told. As onBeat() resets
// m_saidPaced, 'w' is repeated after each round of beats that leaves an answer unfinished.
void StandinServer::sayWhetherPaced()
{
    const bool waiting = !m_paced.isEmpty();
    if (m_paceFd < 0 || waiting == m_saidPaced) return;
    const char word = waiting ? 'w' : 'i';
    // Words come only as it changes, a few for each paced answer: the channel never fills.
    while (::write(m_paceFd, &word, 1) < 0 && errno == EINTR) {
    }
    m_saidPaced = waiting;
}

void StandinServer::onConnection()
{
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!socket) continue;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_busy.remove(socket);
            const auto gone = m_paced.removeIf([socket](const PacedAnswer &a) { return a.socket == socket; });
            if (gone > 0) sayWhetherPaced();
            socket->deleteLater();
        });
        // Request bytes may have come in before readyRead was connected; no signal would tell of
        // them again.
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

// Runs on every arrival and parses the head afresh each time until the request is complete;
// nothing is taken from the buffer before that.
void StandinServer::onReadyRead(QSslSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // The new bytes are stored by now; they wait in the buffer while an earlier answer is
    // outstanding.
    if (m_busy.value(socket)) return;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3) {
        socket->disconnectFromHost();
        return;
    }
    HttpRequest request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype q = target.indexOf('?');
    request.path = q < 0 ? target : target.left(q);
    // Repeated slashes count as one, as in common web servers.
    while (request.path.contains("//"))
        request.path.replace("//", "/");
    request.query = q < 0 ? QByteArray() : target.mid(q + 1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n". With headerEnd at 60 and a Content-Length of 10, the
    // request is whole at 74 bytes. Without that header the body counts as empty.
    if (buffer.size() < headerEnd + 4 + contentLength) return;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    // Only this request's bytes go; the start of a following one stays in the buffer.
    buffer.remove(0, headerEnd + 4 + contentLength);

    const bool keepAlive = request.header("connection").value_or(QByteArray()).toLower() != "close";
    // Counted by path without the query, before dispatch, so dropped, hanging and unknown requests
    // count too.
    m_hits[request.path] += 1;
    if (m_observer) m_observer(request);
    const HttpReply reply = dispatch(request);
    // Drop, cut and hang are decided before the delay, so delayMs has no effect on them.
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (reply.cut) {
        // Promises 100 bytes and sends one, so the client sees a body that breaks off. The flush
        // comes first because abort() discards what is still queued.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
        socket->flush();
        socket->abort();
        return;
    }
    if (reply.hang) {
        // The mark is not lifted again: the connection stays open and silent until the client
        // closes it.
        m_busy[socket] = true;
        return;
    }
    if (reply.delayMs <= 0) {
        respond(socket, reply, keepAlive);
        return;
    }
    m_busy[socket] = true;
    QPointer<QSslSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [this, guard, reply, keepAlive] {
        // The client may have given up meanwhile; then there is no one to answer.
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
        m_busy[guard.data()] = false;
        respond(guard.data(), reply, keepAlive);
        // A request that arrived during the delay was only stored, and no new readyRead will
        // announce it. If respond() has marked the socket busy again, this call just returns.
        if (!m_buffers.value(guard.data()).isEmpty()) onReadyRead(guard.data());
    });
}

// Order of choice: the path's script, the exact route, the first registered prefix that fits, then
// 404.
HttpReply StandinServer::dispatch(const HttpRequest &request)
{
    auto scripts = m_scripts.find(request.path);
    if (scripts != m_scripts.end() && !scripts->empty()) {
        Scripted &front = scripts->front();
        // Copied before pop_front() destroys the entry. A count of 2 falls to 1 and the entry
        // stays, then to 0 and it goes; a negative count is never lowered, so that entry answers
        // until cleared.
        HttpReply reply = front.reply;
        if (front.remaining > 0 && --front.remaining == 0) scripts->pop_front();
        return reply;
    }
    auto handler = m_routes.constFind({request.method, request.path});
    if (handler != m_routes.cend()) return (*handler)(request);
    for (const auto &[method, prefix, prefixHandler] : m_prefixRoutes)
        if (method == request.method && request.path.startsWith(prefix)) return prefixHandler(request);
    return HttpReply::json(404, R"({"error":"not_found"})");
}

void StandinServer::respond(QSslSocket *socket, const HttpReply &reply, bool keepAlive)
{
    // Raw bytes go out without a status line or headers of ours. rawKeepsConnection is looked at
    // first and so outranks noCloseNotify.
    if (reply.raw) {
        socket->write(*reply.raw);
        socket->flush();
        if (reply.rawKeepsConnection) return;
        if (!reply.noCloseNotify) {
            socket->disconnectFromHost();
            return;
        }
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        // Only the sending side was shut, beneath the TLS layer, so no closing alert is sent. The
        // client gets a second to read before the abort; the guard covers a socket deleted sooner.
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(1000, this, [guard] {
            if (guard) guard->abort();
        });
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasDate = false;
    for (const auto &[k, v] : reply.headers) {
        hasDate = hasDate || k.compare("date", Qt::CaseInsensitive) == 0;
        out += k + ": " + v + "\r\n";
    }
    if (!hasDate) out += "Date: " + httpDate() + "\r\n";
    // A body of 2 bytes with padTo 10 announces 10, and stream() adds 8 spaces; a padTo below the
    // body's size changes nothing.
    const qint64 length = std::max<qint64>(reply.body.size(), reply.padTo);
    // Without a length only the end of the connection marks the end of the body, so it can't be
    // kept. This has to precede the Connection header.
    if (reply.noLength) keepAlive = false;
    if (!reply.noLength) out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    // Padding is handled first, so a padded answer is neither trickled nor paced.
    if (length > reply.body.size()) {
        stream(socket, out + reply.body, qint64(out.size()) + length, keepAlive);
        return;
    }
    if (reply.noLength && reply.noCloseNotify) {
        // The answer, then the end of the TCP stream without the TLS closing alert.
        socket->write(out + reply.body);
        socket->flush();
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(1000, this, [guard] {
            if (guard) guard->abort();
        });
        return;
    }
    // An empty body has no piece to wait for; sending it here also keeps empty bodies out of
    // m_paced, where onBeat() counts on at least one unsent byte.
    if ((reply.trickleMs <= 0 && !reply.paced) || reply.body.isEmpty()) {
        socket->write(out + reply.body);
        if (!keepAlive) socket->disconnectFromHost();
        return;
    }
    socket->write(out);
    m_busy[socket] = true;
    if (reply.paced) {
        m_paced.append({socket, reply.body, 0, keepAlive});
        sayWhetherPaced();
        return;
    }
    QPointer<QSslSocket> guard(socket);
    auto *timer = new QTimer(this);
    // Shared because the lambda's own captures are constant. The first byte leaves after one
    // interval: 3 bytes at 100 ms go at 100, 200 and 300 ms.
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, this, [this, guard, timer, sent, reply, keepAlive] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            timer->deleteLater();
            return;
        }
        guard->write(reply.body.mid((*sent)++, 1));
        if (*sent < reply.body.size()) return;
        timer->deleteLater();
        m_busy[guard.data()] = false;
        if (!keepAlive) guard->disconnectFromHost();
    });
    timer->start(reply.trickleMs);
}

// `head` is the headers with the real body, and `total` counts both plus the padding.
void StandinServer::stream(QSslSocket *socket, const QByteArray &head, qint64 total, bool keepAlive)
{
    // Large answers go out a chunk at a time as the client reads, so the stand-in never holds them.
    static constexpr qint64 kChunk = 256 * 1024;
    m_busy[socket] = true;
    socket->write(head);
    auto sent = std::make_shared<qint64>(head.size());
    QPointer<QSslSocket> guard(socket);
    auto next = std::make_shared<QMetaObject::Connection>();
    *next = connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, guard, sent, total, keepAlive, next] {
        // Waits until at most one chunk of encrypted data is queued, which ties the pace to the
        // client's reading.
        if (!guard || guard->encryptedBytesToWrite() > kChunk) return;
        if (*sent >= total) {
            // The handler holds its own connection to end it here; left in place, it would fire
            // during the next answer on a kept connection and clear that one's busy mark.
            disconnect(*next);
            m_busy[guard.data()] = false;
            if (!keepAlive) guard->disconnectFromHost();
            return;
        }
        // With 150 bytes of headers and 1000000 of padding, three full chunks of 262144 go out,
        // then the remaining 213568.
        const qint64 n = std::min(kChunk, total - *sent);
        guard->write(QByteArray(n, ' '));
        *sent += n;
    });
}
