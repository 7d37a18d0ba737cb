#pragma once

#include "trickleclock.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// A plain HTTP server on loopback that answers each request with scripted bytes, as they are
// (status line, headers, framing and all), and keeps the requests it saw. Answers are taken in
// turn; the last one answers every later request. Paced by a TrickleClock, its trickles and its
// hold-backs go at the clock's beat: a byte of each trickle at every beat, and a hold-back of
// `delayMs` lasts delayMs / TrickleClock::kTickMs beats.
class RawServer : public QObject, public Paced {
public:
    struct Answer {
        QByteArray bytes;
        bool close = true;           // the connection ends after the answer
        int delayMs = 0;             // the answer starts this long after the request
        int fastBytes = -1;          // with trickleMs: this many bytes at once, then the rest trickled
        int trickleMs = 0;           // one byte each this long
        QByteArray endlessLine = {}; // after the bytes, this line again and again as fast as it is read
        bool abort = false;          // no answer: the connection is reset once the request is read whole
    };

    explicit RawServer(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        m_server.listen(address);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setProperty("connection", m_connections++);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
                // A later socket may get this one's address: nothing of it is left behind.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++m_closed;
                    m_pending.remove(socket);
                    m_answering.remove(socket);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    ~RawServer() override
    {
        // The sockets go with the server, after the members their signals would touch.
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }
    QString url(const QString &path = QStringLiteral("/x")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    quint16 port() const { return m_server.serverPort(); }
    // No new connection is taken; those open stay.
    void stopListening() { m_server.close(); }
    // `answer` as the raw bytes of the whole answer; the connection closes after it when `close`.
    void answer(QByteArray answer, bool close = true) { answers({{std::move(answer), close}}); }
    void answers(QList<Answer> answers)
    {
        m_answers = std::move(answers);
        m_next = 0;
    }
    int requests() const { return int(m_requests.size()); }
    int connections() const { return m_connections; }
    // Connections still open.
    int open() const { return m_connections - m_closed; }
    // For each request in turn, the connection it came on (numbered from 0 as they were accepted).
    const QList<int> &connectionOfEach() const { return m_connectionOfEach; }
    // Each request as it came: its head and its body.
    const QList<QByteArray> &received() const { return m_requests; }

    bool wantsBeat() override
    {
        std::erase_if(m_beats,
                      [](const Beats &b) { return !b.socket || b.socket->state() != QAbstractSocket::ConnectedState; });
        return !m_beats.empty();
    }
    void beat() override
    {
        // Taken first: what a beat does may start another.
        std::vector<Beats> due = std::move(m_beats);
        m_beats.clear();
        for (Beats &b : due) {
            if (b.socket && b.next()) m_beats.push_back(std::move(b));
        }
    }

private:
    void take(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0 || m_answering.contains(socket)) return;
        // The body too, as far as the head declares one.
        qsizetype length = 0;
        for (const QByteArray &line : pending.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (pending.size() < end + 4 + length) return;
        m_requests.append(pending);
        m_connectionOfEach.append(socket->property("connection").toInt());
        pending.clear();
        if (m_answers.isEmpty()) return;
        const Answer a = m_answers.at(std::min<qsizetype>(m_next++, m_answers.size() - 1));
        m_answering.insert(socket);
        QPointer<QTcpSocket> guard(socket);
        if (paced() && a.delayMs > 0) {
            auto left = std::make_shared<int>(std::max(1, a.delayMs / TrickleClock::kTickMs));
            m_beats.push_back({guard, [this, guard, a, left] {
                                   if (--*left > 0) return true;
                                   send(guard, a);
                                   return false;
                               }});
            return;
        }
        QTimer::singleShot(a.delayMs, socket, [this, guard, a] {
            if (guard) send(guard, a);
        });
    }
    void send(QTcpSocket *socket, const Answer &a)
    {
        if (a.abort) {
            m_answering.remove(socket);
            m_pending.remove(socket);
            // A reset, not an orderly end: the client's next read fails.
            const linger reset{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            socket->abort();
            return;
        }
        QPointer<QTcpSocket> guard(socket);
        auto finish = [this, guard, a] {
            if (!guard) return;
            m_answering.remove(guard.data());
            if (!a.endlessLine.isEmpty()) {
                // Refilled whenever the client has taken what was written.
                auto more = [guard, line = a.endlessLine] {
                    if (guard && guard->bytesToWrite() < 64 * 1024) guard->write(line.repeated(64));
                };
                connect(guard, &QTcpSocket::bytesWritten, guard, more);
                more();
                return;
            }
            guard->flush();
            if (a.close) guard->disconnectFromHost();
        };
        if (a.trickleMs <= 0) {
            socket->write(a.bytes);
            finish();
            return;
        }
        const qsizetype fast = std::max(0, a.fastBytes);
        socket->write(a.bytes.left(fast));
        auto sent = std::make_shared<qsizetype>(fast);
        if (paced()) {
            m_beats.push_back({guard, [guard, sent, a, finish] {
                                   if (*sent < a.bytes.size()) guard->write(a.bytes.mid((*sent)++, 1));
                                   if (*sent < a.bytes.size()) return true;
                                   finish();
                                   return false;
                               }});
            return;
        }
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [guard, timer, sent, a, finish] {
            if (!guard || *sent >= a.bytes.size()) {
                timer->stop();
                finish();
                return;
            }
            guard->write(a.bytes.mid((*sent)++, 1));
        });
        timer->start(a.trickleMs);
    }

    // What waits for the clock's beat on one connection: a step of it at each beat, while it
    // says there is more.
    struct Beats {
        QPointer<QTcpSocket> socket;
        std::function<bool()> next;
    };

    QTcpServer m_server;
    std::vector<Beats> m_beats;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QSet<QTcpSocket *> m_answering;
    QList<Answer> m_answers;
    qsizetype m_next = 0;
    QList<QByteArray> m_requests;
    QList<int> m_connectionOfEach;
    int m_connections = 0;
    int m_closed = 0;
};
