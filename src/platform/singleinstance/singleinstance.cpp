#include "platform/singleinstance/singleinstance.h"

#include "platform/netext/extensionwire.h"
#include "platform/paths/paths.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    // Plain socket calls, no event loop: a launch that only hands over does it before it makes an
    // application object.
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path))) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // A primary that does not take the connection (its queue full) makes the launch wait this long
    // at most, and so does one that does not read.
    const timeval connectWait{kConnectWaitMs / 1000, (kConnectWaitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return false;
    // The messages go only to a primary of this user.
    if (!netext::wire::peerIsSameUser(fd)) return false;
    QByteArray data;
    for (const QString &m : messages) {
        QByteArray line = m.toUtf8();
        line.replace('\n', ' ').replace('\r', ' ');
        // A message cut short would be another one (a link to elsewhere): one too long is not sent.
        if (line.size() >= kMaxMessageBytes) continue;
        data += line + '\n';
    }
    const timeval writeWait{kWriteWaitMs / 1000, (kWriteWaitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &writeWait, sizeof writeWait);
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    // What was sent is the primary's to read, also after this end has closed.
    ::shutdown(fd, SHUT_WR);
    return true;
}

} // namespace platform
