#include "platform/sockets/connection.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sockets {

ConnectionError ConnectionError::posix(int code)
{
    return {Domain::Posix, code, QString::fromLocal8Bit(std::strerror(code))};
}

namespace {

ConnectionFactory *g_sharedConnections = nullptr;

// Limit for connecting, in seconds.
constexpr int kConnectTimeoutSeconds = 10;

// One connected UDP socket driven without blocking on its owner thread's event loop. Only one
// operation (connect, send or receive) is in flight at a time.
class LinuxConnection final : public QObject, public Connection {
public:
    LinuxConnection(QString host, quint16 port, QString interfaceName)
        : m_host(std::move(host)), m_port(port), m_interface(std::move(interfaceName))
    {
        m_connectTimer.setSingleShot(true);
        QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] { fail(ConnectionError::posix(ETIMEDOUT)); });
    }

    ~LinuxConnection() override { closeSocket(); }

    void setStateHandler(StateHandler handler) override { m_handler = std::move(handler); }

    void start() override
    {
        if (m_started) return;
        m_started = true;
        QTimer::singleShot(0, this, [this] {
            if (m_done) return;
            report(ConnectionState::Preparing, std::nullopt);
            begin();
        });
    }

    void send(QByteArray data, SendCompletion completion) override
    {
        m_out = std::move(data);
        m_sendDone = std::move(completion);
        QTimer::singleShot(0, this, [this] { trySend(); });
    }

    void receive(int minimum, int maximum, ReceiveCompletion completion) override
    {
        Q_UNUSED(minimum);
        Q_UNUSED(maximum);
        m_receiveDone = std::move(completion);
        QTimer::singleShot(0, this, [this] { tryReceive(); });
    }

    void cancel() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_done) return;
                m_done = true;
                closeSocket();
                if (m_handler) m_handler(ConnectionState::Cancelled, std::nullopt);
            },
            Qt::QueuedConnection);
    }

private:
    void report(ConnectionState state, const std::optional<ConnectionError> &error)
    {
        if (m_done) return;
        if (state == ConnectionState::Failed || state == ConnectionState::Cancelled) {
            m_done = true;
            closeSocket();
        }
        if (m_handler) m_handler(state, error);
    }

    void fail(const ConnectionError &error) { report(ConnectionState::Failed, error); }

    void begin()
    {
        QHostAddress address;
        if (address.setAddress(m_host)) {
            connectTo(address);
            return;
        }
        // A name: the system resolver answers; the connection itself stays on the interface.
        QHostInfo::lookupHost(m_host, this, [this](const QHostInfo &info) {
            if (m_done) return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                report(ConnectionState::Waiting, ConnectionError::dns(info.errorString()));
                return;
            }
            QHostAddress chosen = info.addresses().first();
            for (const QHostAddress &a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    chosen = a;
                    break;
                }
            connectTo(chosen);
        });
    }

    void connectTo(const QHostAddress &address)
    {
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        const int type = SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
        if (m_fd < 0) return fail(ConnectionError::posix(errno));
        if (!m_interface.isEmpty()) {
            const QByteArray name = m_interface.toLocal8Bit();
            if (::setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size())) != 0)
                return fail(ConnectionError::posix(errno));
        }
        m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_read->setEnabled(false);
        m_write->setEnabled(false);
        QObject::connect(m_read, &QSocketNotifier::activated, this, [this] { resumeAfter(m_read); });
        QObject::connect(m_write, &QSocketNotifier::activated, this, [this] { resumeAfter(m_write); });

        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto *sa = reinterpret_cast<sockaddr_in6 *>(&storage);
            sa->sin6_family = AF_INET6;
            sa->sin6_port = htons(m_port);
            const Q_IPV6ADDR raw = address.toIPv6Address();
            std::memcpy(&sa->sin6_addr, &raw, sizeof raw);
            length = sizeof *sa;
        } else {
            auto *sa = reinterpret_cast<sockaddr_in *>(&storage);
            sa->sin_family = AF_INET;
            sa->sin_port = htons(m_port);
            sa->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *sa;
        }
        // The kernel picks a random ephemeral source port for the connected socket.
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) {
            connected();
            return;
        }
        if (errno != EINPROGRESS) return fail(ConnectionError::posix(errno));
        m_connectTimer.start(kConnectTimeoutSeconds * 1000);
        waitFor(m_write, [this] {
            m_connectTimer.stop();
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) return fail(ConnectionError::posix(error));
            connected();
        });
    }

    void connected() { report(ConnectionState::Ready, std::nullopt); }

    void trySend()
    {
        if (m_done || !m_sendDone) return;
        const ssize_t n = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return waitFor(m_write, [this] { trySend(); });
            return finishSend(ConnectionError::posix(errno));
        }
        m_out.clear();
        finishSend(std::nullopt);
    }

    void finishSend(const std::optional<ConnectionError> &error)
    {
        auto done = std::exchange(m_sendDone, nullptr);
        if (done) done(error);
    }

    void tryReceive()
    {
        if (m_done || !m_receiveDone) return;
        // One whole datagram, whatever the maximum asked for.
        QByteArray buffer(65536, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return waitFor(m_read, [this] { tryReceive(); });
            return finishReceive({}, false, ConnectionError::posix(errno));
        }
        buffer.truncate(n);
        finishReceive(buffer, true, std::nullopt);
    }

    void finishReceive(const QByteArray &content, bool complete, const std::optional<ConnectionError> &error)
    {
        auto done = std::exchange(m_receiveDone, nullptr);
        if (done) done(content, complete, error);
    }

    void waitFor(QSocketNotifier *notifier, std::function<void()> then)
    {
        m_next = std::move(then);
        notifier->setEnabled(true);
    }

    void resumeAfter(QSocketNotifier *notifier)
    {
        notifier->setEnabled(false);
        if (m_done) return;
        if (auto next = std::exchange(m_next, nullptr)) next();
    }

    void closeSocket()
    {
        m_connectTimer.stop();
        m_next = nullptr;
        // The notifiers may be the sender of the running slot: retire them later.
        for (QSocketNotifier *notifier : {m_read, m_write})
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        m_read = m_write = nullptr;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    const QString m_host;
    const quint16 m_port;
    const QString m_interface;

    StateHandler m_handler;
    bool m_started = false;
    bool m_done = false;
    int m_fd = -1;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_connectTimer;
    std::function<void()> m_next;
    QByteArray m_out;
    SendCompletion m_sendDone;
    ReceiveCompletion m_receiveDone;
};

} // namespace

ConnectionFactory &ConnectionFactory::shared()
{
    if (g_sharedConnections) return *g_sharedConnections;
    static LinuxConnectionFactory factory;
    return factory;
}

void ConnectionFactory::setShared(ConnectionFactory *factory)
{
    g_sharedConnections = factory;
}

std::shared_ptr<Connection> LinuxConnectionFactory::udp(const QHostAddress &address, quint16 port,
                                                        const QString &interfaceName)
{
    return std::make_shared<LinuxConnection>(address.toString(), port, interfaceName);
}

} // namespace platform::sockets
