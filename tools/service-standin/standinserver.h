#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>

#include <deque>
#include <functional>
#include <optional>
#include <tuple>

class QSocketNotifier;
class QSslServer;
class QSslSocket;

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray path; // without the query
    QByteArray query;
    HeaderList headers;
    QByteArray body;
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HttpReply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    int delayMs = 0;       // answer after this long
    bool hang = false;     // never answer (the client gives up)
    bool drop = false;     // close the connection without an answer
    bool cut = false;      // close it in the middle of the answer (never resent by the client)
    int trickleMs = 0;     // send the body one byte at a time, this long apart
    bool paced = false;    // send the body one byte at each beat of the pace channel
    qint64 padTo = 0;      // the body followed by spaces up to this many bytes, streamed in chunks
    bool noLength = false; // no Content-Length: the answer ends when the connection closes
    // with noLength: the TCP connection ends after the answer without the TLS closing alert, as
    // when someone on the path cuts it
    bool noCloseNotify = false;
    // when set, the whole answer as these bytes (head, framing and all), after which the
    // connection ends (without the TLS closing alert with noCloseNotify)
    std::optional<QByteArray> raw;
    bool rawKeepsConnection = false; // with raw: the connection stays open for the next request

    static HttpReply json(int status, const QByteArray &body);
    static HttpReply text(int status, const QByteArray &body);
};

// A small HTTP/1.1 server over TLS. Routes are looked up by method and path; a scripted answer
// queued for a path is served before its route handler. Delayed answers are written only while
// the client is still connected.
class StandinServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;
    using Observer = std::function<void(const HttpRequest &)>;

    explicit StandinServer(QSslConfiguration tls, QObject *parent = nullptr);
    bool listen(quint16 port);
    quint16 port() const;

    void route(const QByteArray &method, const QByteArray &path, Handler handler);
    // Serves every path under `prefix` (ending in '/') that has no route of its own.
    void routePrefix(const QByteArray &method, const QByteArray &prefix, Handler handler);
    // Sees every request (scripted answers included) before it is answered.
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    // Serves `reply` for the next `times` requests of `path` (every one while times < 0).
    void script(const QByteArray &path, const HttpReply &reply, int times);
    void clearScripts();
    // The channel of the beats that paced answers go at (see main.cpp): the server says on it
    // whether a piece waits ('w') or none does ('i'), and sends a piece of each at every 'b'.
    void setPaceChannel(int fd);
    int hits(const QByteArray &path) const { return m_hits.value(path); }
    void resetHits() { m_hits.clear(); }

private:
    struct Scripted {
        HttpReply reply;
        int remaining;
    };
    void onConnection();
    void onReadyRead(QSslSocket *socket);
    HttpReply dispatch(const HttpRequest &request);
    void respond(QSslSocket *socket, const HttpReply &reply, bool keepAlive);
    void stream(QSslSocket *socket, const QByteArray &head, qint64 total, bool keepAlive);
    struct PacedAnswer {
        QSslSocket *socket;
        QByteArray body;
        qsizetype sent;
        bool keepAlive;
    };
    void onBeat();
    void sayWhetherPaced();

    QSslServer *m_server;
    QMap<std::pair<QByteArray, QByteArray>, Handler> m_routes;
    QList<std::tuple<QByteArray, QByteArray, Handler>> m_prefixRoutes;
    Observer m_observer;
    QHash<QByteArray, std::deque<Scripted>> m_scripts;
    QHash<QByteArray, int> m_hits;
    QHash<QSslSocket *, QByteArray> m_buffers;
    QHash<QSslSocket *, bool> m_busy;
    int m_paceFd = -1;
    QSocketNotifier *m_pace = nullptr;
    QList<PacedAnswer> m_paced;
    bool m_saidPaced = false;
};
