#include "platform/singleinstance/singleinstance.h"

#include "platform/netext/extensionwire.h"
#include "platform/paths/paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

namespace platform {

namespace {
constexpr int kConnectWaitMs = 1000;
constexpr int kWriteWaitMs = 2000;
} // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(QString folder, QString name, QObject *parent)
{
    setParent(parent);
    if (folder.isEmpty()) folder = paths::runtime();
    m_path = folder + QLatin1Char('/') + name;
}

LocalSocketSingleInstance::~LocalSocketSingleInstance()
{
    if (m_server) m_server->close();
}

bool LocalSocketSingleInstance::becomePrimary()
{
    if (m_server) return true;
    // Two launches at once take turns: the second finds the first listening.
    paths::FileLock lock(m_path);
    {
        // A primary that answers keeps the role.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(kConnectWaitMs)) return false;
    }
    // Nobody answers: a file left by a crashed primary goes.
    QLocalServer::removeServer(m_path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &LocalSocketSingleInstance::onNewConnection);
    return true;
}

void LocalSocketSingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!netext::wire::peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *count = new int(0);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, count] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxMessageBytes).trimmed();
                if (++*count > kMaxMessages) {
                    socket->abort();
                    return;
                }
                if (!line.isEmpty()) emit messageReceived(QString::fromUtf8(line));
            }
            // A line longer than the limit is not a message of ours.
            if (socket->bytesAvailable() > kMaxMessageBytes) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [count] { delete count; });
    }
}

bool LocalSocketSingleInstance::forward(const QStringList &messages)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    for (const QString &m : messages) {
        QByteArray line = m.toUtf8();
        line.replace('\n', ' ').replace('\r', ' ');
        socket.write(line.left(kMaxMessageBytes - 1) + '\n');
    }
    QElapsedTimer timer;
    timer.start();
    while (socket.bytesToWrite() > 0 && timer.elapsed() < kWriteWaitMs)
        socket.waitForBytesWritten(100);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteWaitMs);
    return true;
}

} // namespace platform
