#pragma once

// A SOCKS proxy on loopback for tests, version 5 (no authentication) and version 4 (with 4a's
// names), CONNECT only. It keeps a log of the places asked for, as given (a name, or an address
// when the client resolved the name itself), and then passes the bytes through both ways. Names
// given to route() lead to the address given there.

#include "splice.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

class SocksProxy : public QObject {
public:
    SocksProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                accept(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // "host:port" of each CONNECT seen, in order.
    const QStringList &log() const { return m_log; }
    void route(const QString &name, const QString &address) { m_routes.insert(name, address); }

private:
    void accept(QTcpSocket *client)
    {
        auto *pending = new QByteArray;
        connect(client, &QObject::destroyed, this, [pending] { delete pending; });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, client, [this, client, pending] {
            if (client->property("tunnel").toBool()) return;
            *pending += client->readAll();
            if (!pending->isEmpty() && pending->at(0) == 0x04) {
                connect4(client, pending);
                return;
            }
            if (!client->property("greeted").toBool()) {
                // VER NMETHODS METHODS...: no authentication.
                if (pending->size() < 2 || pending->size() < 2 + quint8(pending->at(1))) return;
                pending->remove(0, 2 + quint8(pending->at(1)));
                client->write(QByteArray("\x05\x00", 2));
                client->setProperty("greeted", true);
            }
            // VER CMD RSV ATYP ADDR PORT
            if (pending->size() < 5) return;
            const char type = pending->at(3);
            QString host;
            qsizetype at = 4;
            if (type == 0x03) {
                const int length = quint8(pending->at(4));
                if (pending->size() < 5 + length + 2) return;
                host = QString::fromLatin1(pending->mid(5, length));
                at = 5 + length;
            } else if (type == 0x01) {
                if (pending->size() < 4 + 4 + 2) return;
                host = QHostAddress(qFromBigEndian<quint32>(pending->constData() + 4)).toString();
                at = 8;
            } else {
                client->disconnectFromHost();
                return;
            }
            const quint16 port = qFromBigEndian<quint16>(pending->constData() + at);
            pending->clear();
            tunnel(client, host, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        });
    }

    // VER(4) CMD PORT ADDR USERID NUL, and with an address 0.0.0.x (4a) the name and NUL after.
    void connect4(QTcpSocket *client, QByteArray *pending)
    {
        const qsizetype userEnd = pending->indexOf('\0', 8);
        if (pending->size() < 8 || userEnd < 0) return;
        const quint16 port = qFromBigEndian<quint16>(pending->constData() + 2);
        const quint32 address = qFromBigEndian<quint32>(pending->constData() + 4);
        QString host = QHostAddress(address).toString();
        if (address > 0 && address < 256) {
            const qsizetype nameEnd = pending->indexOf('\0', userEnd + 1);
            if (nameEnd < 0) return;
            host = QString::fromLatin1(pending->mid(userEnd + 1, nameEnd - userEnd - 1));
        }
        pending->clear();
        tunnel(client, host, port, QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
    }

    void tunnel(QTcpSocket *client, const QString &host, quint16 port, const QByteArray &granted)
    {
        m_log.append(QStringLiteral("%1:%2").arg(host).arg(port));
        client->setProperty("tunnel", true);
        auto *upstream = new QTcpSocket(client);
        splice(client, upstream, granted);
        upstream->connectToHost(m_routes.value(host, host), port);
    }

    QTcpServer m_server;
    QStringList m_log;
    QHash<QString, QString> m_routes;
};
