#pragma once

// The pass-through of the tests' proxies: once `upstream` connects, `greeting` goes to the client
// and `early` (what the client sent before it was told) to the upstream; from then on the bytes
// pass both ways, and either end closing closes the other.

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

inline void splice(QTcpSocket *client, QTcpSocket *upstream, QByteArray greeting, QByteArray early = {})
{
    QPointer<QAbstractSocket> down(client); // the client may be in its destructor by then
    QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, greeting, early] {
        client->write(greeting);
        if (!early.isEmpty()) upstream->write(early);
        QObject::connect(client, &QTcpSocket::readyRead, upstream,
                         [client, upstream] { upstream->write(client->readAll()); });
        if (client->bytesAvailable()) upstream->write(client->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    auto closeClient = [down] {
        if (down && down->state() == QAbstractSocket::ConnectedState) down->disconnectFromHost();
    };
    QObject::connect(upstream, &QTcpSocket::disconnected, client, closeClient);
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, closeClient);
    QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
}
