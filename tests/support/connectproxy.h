#pragma once

// An HTTP proxy on loopback for tests: it takes CONNECT requests, keeps a log of the places they
// asked for, and then passes the bytes through both ways. Names given to route() lead to the
// address given there (a name only the proxy knows shows that a client went through it).

#include "splice.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class ConnectProxy : public QObject {
public:
    ConnectProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                accept(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    // "host:port" of each CONNECT seen, in order.
    const QStringList &log() const { return m_log; }
    void clearLog() { m_log.clear(); }
    void route(const QString &name, const QString &address) { m_routes.insert(name, address); }
    // Every CONNECT is answered with this head (a refusal: "407 Proxy Authentication Required",
    // say) and the connection closed; empty: every one goes through.
    void refuseWith(const QByteArray &head) { m_refusal = head; }

private:
    void accept(QTcpSocket *client)
    {
        auto *head = new QByteArray;
        connect(client, &QObject::destroyed, this, [head] { delete head; });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
            if (client->property("tunnel").toBool()) return;
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> request = head->left(end).split('\n').first().trimmed().split(' ');
            const QByteArray rest = head->mid(end + 4);
            if (request.size() != 3 || request[0] != "CONNECT") {
                client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            const QByteArray target = request[1];
            m_log.append(QString::fromLatin1(target));
            if (!m_refusal.isEmpty()) {
                client->write(m_refusal);
                client->disconnectFromHost();
                return;
            }
            const qsizetype colon = target.lastIndexOf(':');
            client->setProperty("tunnel", true);
            auto *upstream = new QTcpSocket(client);
            splice(client, upstream, "HTTP/1.1 200 Connection established\r\n\r\n", rest);
            const QString host = QString::fromLatin1(target.left(colon));
            upstream->connectToHost(m_routes.value(host, host), quint16(target.mid(colon + 1).toUInt()));
        });
    }

    QTcpServer m_server;
    QStringList m_log;
    QHash<QString, QString> m_routes;
    QByteArray m_refusal;
};
