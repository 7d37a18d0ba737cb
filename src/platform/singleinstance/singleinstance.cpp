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
        auto *reader = new InstanceLineReader;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
            const QList<QByteArray> messages = reader->feed(socket->readAll());
            for (const QByteArray &m : messages)
                emit messageReceived(QString::fromUtf8(m));
            if (reader->refused()) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [reader] { delete reader; });
    }
}

QList<QByteArray> InstanceLineReader::feed(QByteArrayView bytes)
{
    QList<QByteArray> messages;
    while (!m_refused && !bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView part = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        if (!m_skipping) {
            if (m_line.size() + part.size() < kMaxLineBytes) {
                m_line += part;
            } else {
                // Longer than any message: dropped whole, never handed on in pieces.
                m_skipping = true;
                m_line.clear();
            }
        }
        if (m_skipping) m_skipped += part.size();
        if (end < 0) {
            // Past a few messages' worth, a line that does not end is no launch of ours.
            if (m_skipped > qint64(kMaxLines) * kMaxLineBytes) m_refused = true;
            break;
        }
        if (++m_lines > kMaxLines) {
            m_refused = true;
            break;
        }
        if (!m_skipping) {
            const QByteArray message = m_line.trimmed();
            if (!message.isEmpty()) messages << message;
        }
        m_line.clear();
        m_skipping = false;
        m_skipped = 0;
    }
    return messages;
}

bool LocalSocketSingleInstance::forward(const QStringList &messages)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    for (const QString &m : messages) {
        QByteArray line = m.toUtf8();
        line.replace('\n', ' ').replace('\r', ' ');
        // A message cut short would be another one (a link to elsewhere): one too long is not sent.
        if (line.size() >= kMaxMessageBytes) continue;
        socket.write(line + '\n');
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
