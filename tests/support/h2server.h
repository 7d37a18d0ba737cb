#pragma once

#include "../../tools/service-standin/testca.h"

#include <QHash>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

// An HTTP/2 server over TLS on loopback that answers each request as scripted, frame by frame:
// the ways a server may end a stream or a connection. Only what the answers need is spoken (the
// client's header blocks are not read, the answers' are literal); the client's settings and pings
// are acknowledged. Answers are taken in turn; the last one answers every later request. A request
// on a connection that went away is not answered (the server said it would not act on it).
class H2Server : public QTcpServer {
public:
    enum class End {
        Whole,           // the head, the body, and the end of the stream with the body
        ResetEarly,      // the head and the body, then RST_STREAM(NO_ERROR) without the end
        ResetAfterWhole, // the whole answer, then RST_STREAM(NO_ERROR) as well
        ResetWithError,  // the head and the body, then RST_STREAM(INTERNAL_ERROR)
        RefusedByGoaway, // no answer: GOAWAY naming the stream before it, then the connection ends
        LostAfterGoaway, // no answer: GOAWAY naming this stream (taken), then the connection ends
        Refused,         // no answer: RST_STREAM(REFUSED_STREAM)
        HeadAlone,       // the head ends the stream: no body
        HeadHeld,        // the head, then nothing: the stream stays open
        GoneToHttp1,     // GOAWAY naming this stream, then the answer as Whole, then the connection
                         // ends; from then on new connections are offered HTTP/1.1 alone, and their
                         // requests get the later answers (the head, the body) over it
    };
    struct Answer {
        End end = End::Whole;
        QByteArray body = "ok";
        bool length = true;      // the head declares the body's length
        int delayMs = 0;         // the answer starts this long after the request
        int headerPadding = 0;   // the head carries this many bytes more (in CONTINUATION frames),
        int headerField = 8'000; // in fields of this size
        bool held = false;       // the answer waits for releaseAnswers() (then its delay)
    };
    // A figure of handshakeDelays(): the connection's TLS waits for beginHandshakes().
    static constexpr int kHeldHandshake = INT_MAX;

    H2Server()
    {
        const TestCertificates certs = makeTestCertificates(ServerCertMode::Valid, {QStringLiteral("127.0.0.1")}, {});
        m_tls.setLocalCertificate(QSslCertificate(certs.serverCertPem));
        m_tls.setPrivateKey(QSslKey(certs.serverKeyPem, QSsl::Ec));
        if (m_tls.privateKey().isNull()) m_tls.setPrivateKey(QSslKey(certs.serverKeyPem, QSsl::Rsa));
        m_tls.setAllowedNextProtocols({QByteArrayLiteral("h2")});
        m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_ca.open();
        m_ca.write(certs.caPem);
        m_ca.flush();
        listen(QHostAddress::LocalHost);
    }
    ~H2Server() override
    {
        // The sockets go with the server, after the members their signals would touch.
        for (QSslSocket *socket : findChildren<QSslSocket *>())
            socket->disconnect(this);
    }

    QString url(const QString &path = QStringLiteral("/x")) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    // The root that signed the server's certificate.
    QString caPath() const { return m_ca.fileName(); }
    // The most streams at once the server allows on a connection (its SETTINGS; 0: no limit named):
    // a stream beyond them is refused (RST_STREAM(REFUSED_STREAM)), not acted on.
    void allowStreams(int streams) { m_maxStreams = streams; }
    // Connections alternate: the first offers HTTP/2, the next HTTP/1.1 alone and closes once it
    // has answered one request (its answer says so), and so on.
    void alternateWithHttp1ThatCloses() { m_alternate = true; }
    // Offers HTTP/1.1 alone from the start (a request a connection at a time, kept between them).
    void speakHttp1()
    {
        m_http1 = true;
        m_tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    }
    // Each connection's TLS begins this long after its accept (ms; the list's last figure for
    // every later connection), or with a negative figure the connection ends that long after its
    // accept, its handshake never begun: connections that are slow to be ready, or lost before.
    void handshakeDelays(QList<int> ms) { m_handshakeDelays = std::move(ms); }
    // Each HTTP/2 connection's settings, the first thing it sends, wait (and its reading of what
    // the client sends with them) until releaseSettings(): a server whose settings reach the
    // client late, as on a loaded machine.
    void holdSettings() { m_holdSettings = true; }
    void releaseSettings()
    {
        m_holdSettings = false;
        for (const QPointer<QSslSocket> &socket : std::exchange(m_heldSettings, {})) {
            if (!socket) continue;
            sendSettings(socket);
            socket->flush();
            take(socket);
        }
    }
    // Connections held before their handshake (kHeldHandshake) begin it now.
    void beginHandshakes()
    {
        for (const QPointer<QSslSocket> &socket : std::exchange(m_heldHandshakes, {}))
            if (socket) socket->startServerEncryption();
    }
    // Held answers (Answer::held) go now, each after its delay.
    void releaseAnswers()
    {
        for (const std::function<void()> &answer : std::exchange(m_heldAnswers, {}))
            answer();
    }
    // Runs on the server's thread as each request has come whole (requests() counts it).
    std::function<void()> onRequest;
    // A connection accepted while `count` others are open is reset at once (a server that takes
    // so many connections of a client), and how many were.
    void takeConnections(int count) { m_takes = count; }
    int resetConnections() const { return m_resets; }
    // Each connection says it is going away once it has sent its first answer (naming that stream
    // the last it takes), and ends once the answers it owes are sent.
    void goAwayAfterFirstAnswer() { m_goAwayAfterFirst = true; }
    void answer(Answer a) { answers({std::move(a)}); }
    void answers(QList<Answer> answers)
    {
        m_answers = std::move(answers);
        m_next = 0;
    }
    // Requests that came whole, and over how many connections (not counting those reset).
    int requests() const { return m_requests; }
    // Requests acted on: each answered, or its answer begun or due (one refused, or past the last
    // stream of a connection going away, is not).
    int answered() const { return m_answered; }
    // Streams refused as beyond the connection's limit (no request counted for them).
    int refusedStreams() const { return m_refusedStreams; }
    int connections() const { return m_connections; }
    // Connections on which the client chose another protocol than HTTP/2 (and the server
    // refused it).
    int notH2() const { return m_notH2; }
    // The most connections open at once so far that take requests (one the server said it is
    // going away on only finishes what it took).
    int mostConnectionsAtOnce() const { return m_mostOpen; }

protected:
    void incomingConnection(qintptr fd) override
    {
        if (m_takes > 0 && m_open >= m_takes) {
            const linger reset{1, 0};
            ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(int(fd));
            ++m_resets;
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(fd);
        socket->setSslConfiguration(m_tls);
        ++m_connections;
        ++m_open;
        m_mostOpen = std::max(m_mostOpen, takingRequests());
        if (m_alternate && m_connections % 2 == 0) {
            QSslConfiguration http1 = m_tls;
            http1.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
            socket->setSslConfiguration(http1);
            socket->setProperty("closes", true);
        }
        connect(socket, &QSslSocket::encrypted, this, [this, socket] {
            if (socket->sslConfiguration().nextNegotiatedProtocol() != "h2") {
                if (m_http1 || socket->property("closes").toBool()) {
                    socket->setProperty("http1", true);
                    take(socket);
                    return;
                }
                ++m_notH2;
                socket->disconnectFromHost();
                return;
            }
            if (m_holdSettings) {
                m_heldSettings.push_back(socket);
                return;
            }
            sendSettings(socket);
        });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { take(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            m_firstTaken.remove(socket);
            if (!socket->property("goingAway").toBool()) --m_open;
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        const int delay = m_handshakeDelays.isEmpty()
                              ? 0
                              : m_handshakeDelays.at(std::min(m_connections, int(m_handshakeDelays.size())) - 1);
        if (delay == 0)
            socket->startServerEncryption();
        else if (delay == kHeldHandshake)
            m_heldHandshakes.push_back(socket);
        else if (delay > 0)
            QTimer::singleShot(delay, socket, [socket] { socket->startServerEncryption(); });
        else
            QTimer::singleShot(-delay, socket, [socket] { socket->abort(); });
    }

private:
    static constexpr quint8 kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7,
                            kContinuation = 9;
    static constexpr quint8 kEndStream = 1, kAck = 1, kEndHeaders = 4;
    static constexpr int kPrefaceSize = 24;

    static QByteArray u32(quint32 v)
    {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    }
    static void frame(QSslSocket *socket, quint8 type, quint8 flags, quint32 stream, const QByteArray &payload)
    {
        const auto n = quint32(payload.size());
        const char head[] = {char(n >> 16), char(n >> 8), char(n), char(type), char(flags)};
        socket->write(QByteArray(head, 5) + u32(stream) + payload);
    }
    // A string's length with a 7-bit prefix (no Huffman coding).
    static QByteArray length(qsizetype n)
    {
        if (n < 127) return QByteArray(1, char(n));
        QByteArray out(1, char(127));
        for (n -= 127; n >= 128; n >>= 7)
            out += char((n & 0x7f) | 0x80);
        return out + char(n);
    }
    // A header field as a literal without indexing and with a literal name (no Huffman coding).
    static QByteArray field(const QByteArray &name, const QByteArray &value)
    {
        return QByteArray(1, '\0') + length(name.size()) + name + length(value.size()) + value;
    }

    // SETTINGS_MAX_CONCURRENT_STREAMS (3), when the server names a limit.
    void sendSettings(QSslSocket *socket)
    {
        socket->setProperty("settingsSent", true);
        frame(socket, kSettings, 0, 0,
              m_maxStreams > 0 ? QByteArray("\0\3", 2) + u32(quint32(m_maxStreams)) : QByteArray());
    }

    // The connections open now that take requests. One the client has closed is not among them,
    // though the server has not heard of its end yet: on a busy machine that news may come after
    // the client's next connection.
    int takingRequests() const
    {
        int open = 0;
        for (QSslSocket *socket : findChildren<QSslSocket *>()) {
            if (socket->state() != QAbstractSocket::ConnectedState || socket->property("goingAway").toBool()) continue;
            pollfd ended{int(socket->socketDescriptor()), POLLRDHUP, 0};
            if (::poll(&ended, 1, 0) == 1 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
            ++open;
        }
        return open;
    }

    void take(QSslSocket *socket)
    {
        // (A client's hello waits for a handshake begun late.)
        if (!socket->isEncrypted()) return;
        QByteArray &in = m_pending[socket];
        in += socket->readAll();
        // (What comes before the server's settings waits for them.)
        if (!socket->property("http1").toBool() && !socket->property("settingsSent").toBool()) return;
        if (socket->property("http1").toBool()) {
            // HTTP/1.1: a request is its head (no body is sent here).
            for (qsizetype end = in.indexOf("\r\n\r\n"); end >= 0; end = in.indexOf("\r\n\r\n")) {
                in.remove(0, end + 4);
                ++m_requests;
                ++m_answered;
                const Answer a = nextAnswer();
                QPointer<QSslSocket> guard(socket);
                const auto answer = [guard, a] {
                    if (!guard) return;
                    QTimer::singleShot(std::max(a.delayMs, 0), guard.data(), [guard, a] {
                        if (!guard) return;
                        const bool closes = guard->property("closes").toBool();
                        guard->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                                     (closes ? "\r\nConnection: close" : "") + "\r\n\r\n" + a.body);
                        if (closes) guard->disconnectFromHost();
                    });
                };
                if (a.held)
                    m_heldAnswers.push_back(answer);
                else
                    answer();
            }
            return;
        }
        if (!socket->property("preface").toBool()) {
            if (in.size() < kPrefaceSize) return;
            in.remove(0, kPrefaceSize);
            socket->setProperty("preface", true);
        }
        while (in.size() >= 9) {
            const auto *h = reinterpret_cast<const uchar *>(in.constData());
            const qsizetype length = (h[0] << 16) | (h[1] << 8) | h[2];
            if (in.size() < 9 + length) return;
            const quint8 type = h[3], flags = h[4];
            const quint32 stream = ((h[5] & 0x7f) << 24) | (h[6] << 16) | (h[7] << 8) | h[8];
            const QByteArray payload = in.mid(9, length);
            in.remove(0, 9 + length);
            if (type == kSettings && !(flags & kAck))
                frame(socket, kSettings, kAck, 0, {});
            else if (type == kPing && !(flags & kAck))
                frame(socket, kPing, kAck, 0, payload);
            else if ((type == kHeaders || type == kData) && (flags & kEndStream))
                respond(socket, stream);
        }
    }

    Answer nextAnswer() { return m_answers.at(std::min<qsizetype>(m_next++, m_answers.size() - 1)); }

    void respond(QSslSocket *socket, quint32 stream)
    {
        const int open = socket->property("open").toInt();
        if (m_maxStreams > 0 && open >= m_maxStreams) {
            frame(socket, kRstStream, 0, stream, u32(7));
            socket->flush();
            ++m_refusedStreams;
            return;
        }
        ++m_requests;
        if (onRequest) onRequest();
        if (m_answers.isEmpty() || socket->property("goingAway").toBool()) return;
        // Going away after its first answer, a connection acts on no later request (the GOAWAY
        // that follows that answer names its stream the last).
        if (m_goAwayAfterFirst && std::exchange(m_firstTaken[socket], true)) return;
        Answer a = nextAnswer();
        if (a.end == End::GoneToHttp1) {
            frame(socket, kGoaway, 0, 0, u32(stream) + u32(0));
            socket->setProperty("goingAway", true);
            --m_open;
            m_http1 = true;
            m_tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
            a.end = End::Whole;
        } else if (a.end == End::RefusedByGoaway || a.end == End::LostAfterGoaway) {
            const qint64 last = a.end == End::RefusedByGoaway ? qint64(stream) - 2 : qint64(stream);
            frame(socket, kGoaway, 0, 0, u32(quint32(std::max<qint64>(last, 0))) + u32(0));
            socket->flush();
            // The connection ends once the answers still owed on it are sent.
            socket->setProperty("goingAway", true);
            --m_open;
            if (socket->property("owed").toInt() == 0) closeGoneAway(socket);
            return;
        }
        if (a.end == End::Refused) {
            frame(socket, kRstStream, 0, stream, u32(7));
            socket->flush();
            return;
        }
        ++m_answered;
        if (a.delayMs <= 0 && !a.held) {
            send(socket, stream, a);
            if (m_goAwayAfterFirst) goAway(socket, stream);
            if (a.end == End::HeadHeld) socket->setProperty("open", open + 1);
            if (socket->property("goingAway").toBool() && socket->property("owed").toInt() == 0) closeGoneAway(socket);
            return;
        }
        socket->setProperty("owed", socket->property("owed").toInt() + 1);
        socket->setProperty("open", open + 1);
        QPointer<QSslSocket> guard(socket);
        const auto answer = [this, guard, stream, a] {
            if (!guard) return;
            QTimer::singleShot(std::max(a.delayMs, 0), guard.data(), [this, guard, stream, a] {
                if (!guard) return;
                send(guard, stream, a);
                if (m_goAwayAfterFirst) goAway(guard, stream);
                guard->setProperty("owed", guard->property("owed").toInt() - 1);
                if (a.end != End::HeadHeld) guard->setProperty("open", guard->property("open").toInt() - 1);
                if (guard->property("goingAway").toBool() && guard->property("owed").toInt() == 0) closeGoneAway(guard);
            });
        };
        if (a.held)
            m_heldAnswers.push_back(answer);
        else
            answer();
    }

    // A connection gone away with nothing owed ends a while later (as servers linger: streams the
    // client opened meanwhile are refused by the GOAWAY it reads, not lost under a reset).
    static void closeGoneAway(QSslSocket *socket)
    {
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(200, socket, [guard] {
            if (guard) guard->disconnectFromHost();
        });
    }

    // GOAWAY naming `stream` the last the connection takes: it finishes what it owes, then ends.
    void goAway(QSslSocket *socket, quint32 stream)
    {
        frame(socket, kGoaway, 0, 0, u32(stream) + u32(0));
        socket->flush();
        socket->setProperty("goingAway", true);
        --m_open;
    }

    static void send(QSslSocket *socket, quint32 stream, const Answer &a)
    {
        QByteArray head = QByteArray(1, char(0x88)); // :status 200, from the static table
        if (a.length) head += field("content-length", QByteArray::number(a.body.size()));
        head += field("content-type", "text/plain");
        for (int at = 0; at < a.headerPadding; at += a.headerField)
            head += field("x-pad", QByteArray(std::min(a.headerField, a.headerPadding - at), 'p'));
        // In frames of the smallest maximum size a peer must take.
        constexpr qsizetype kFrame = 16384;
        for (qsizetype at = 0; at < head.size() || at == 0; at += kFrame) {
            const bool last = at + kFrame >= head.size();
            const quint8 ends = at == 0 && a.end == End::HeadAlone ? kEndStream : 0;
            frame(socket, at == 0 ? kHeaders : kContinuation, (last ? kEndHeaders : 0) | ends, stream,
                  head.mid(at, kFrame));
        }
        if (a.end == End::HeadAlone || a.end == End::HeadHeld) {
            socket->flush();
            return;
        }
        const bool ends = a.end == End::Whole || a.end == End::ResetAfterWhole;
        for (qsizetype at = 0; at < a.body.size() || at == 0; at += kFrame) {
            const bool last = at + kFrame >= a.body.size();
            frame(socket, kData, ends && last ? kEndStream : 0, stream, a.body.mid(at, kFrame));
        }
        socket->flush();
        if (a.end == End::Whole) return;
        // The reset comes once the client has had time to read what came before it.
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(50, socket, [guard, stream, error = a.end == End::ResetWithError ? 2u : 0u] {
            if (!guard) return;
            frame(guard, kRstStream, 0, stream, u32(error));
            guard->flush();
        });
    }

    QSslConfiguration m_tls = QSslConfiguration::defaultConfiguration();
    QTemporaryFile m_ca;
    QHash<QSslSocket *, QByteArray> m_pending;
    QHash<QSslSocket *, bool> m_firstTaken;
    QList<Answer> m_answers;
    qsizetype m_next = 0;
    int m_requests = 0;
    int m_answered = 0;
    int m_connections = 0;
    int m_open = 0;
    int m_mostOpen = 0;
    int m_notH2 = 0;
    int m_maxStreams = 0;
    int m_refusedStreams = 0;
    bool m_alternate = false;
    int m_takes = 0;
    int m_resets = 0;
    bool m_goAwayAfterFirst = false;
    QList<int> m_handshakeDelays;
    QList<QPointer<QSslSocket>> m_heldHandshakes;
    bool m_holdSettings = false;
    QList<QPointer<QSslSocket>> m_heldSettings;
    QList<std::function<void()>> m_heldAnswers;
    bool m_http1 = false;
};
