#include "platform/sockets/connection.h"

#include <QFile>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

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

QString lastTlsError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return QStringLiteral("TLS failure");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

// One socket driven without blocking on its owner thread's event loop. Only one operation
// (connect, handshake, send or receive) is in flight at a time.
class LinuxConnection final : public QObject, public Connection {
public:
    enum class Kind { Udp, Tls };

    LinuxConnection(Kind kind, QString host, quint16 port, QString interfaceName, TlsParameters tls,
                    QString extraCaFile)
        : m_kind(kind), m_host(std::move(host)), m_port(port), m_interface(std::move(interfaceName)),
          m_tls(std::move(tls)), m_extraCaFile(std::move(extraCaFile))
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
        m_receiveMax = std::max(1, maximum);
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
        const int type = (m_kind == Kind::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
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
        m_connectTimer.start(std::max(1, m_tls.connectTimeoutSeconds) * 1000);
        waitFor(m_write, [this] {
            m_connectTimer.stop();
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) return fail(ConnectionError::posix(error));
            connected();
        });
    }

    void connected()
    {
        if (m_kind == Kind::Udp) return report(ConnectionState::Ready, std::nullopt);
        if (!startTls()) return;
        handshake();
    }

    bool startTls()
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx) {
            fail(ConnectionError::tls(lastTlsError()));
            return false;
        }
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(m_ctx);
        if (!m_extraCaFile.isEmpty() && QFile::exists(m_extraCaFile))
            SSL_CTX_load_verify_locations(m_ctx, QFile::encodeName(m_extraCaFile).constData(), nullptr);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // A peer that closes without close_notify ends the stream like one that sends it.
        SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        m_ssl = SSL_new(m_ctx);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
            fail(ConnectionError::tls(lastTlsError()));
            return false;
        }
        const QByteArray name = m_tls.serverName.toUtf8();
        bool named = false;
        if (QHostAddress(m_tls.serverName).isNull()) {
            named =
                SSL_set_tlsext_host_name(m_ssl, name.constData()) == 1 && SSL_set1_host(m_ssl, name.constData()) == 1;
        } else {
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData()) == 1;
        }
        if (name.isEmpty() || !named) {
            fail(ConnectionError::tls(QStringLiteral("no usable server name")));
            return false;
        }
        SSL_set_connect_state(m_ssl);
        return true;
    }

    // Maps a failed OpenSSL call; returns true when it only has to wait (and then retries `retry`).
    bool waitOrFail(int rc, std::function<void()> retry, std::optional<ConnectionError> &error)
    {
        const int code = SSL_get_error(m_ssl, rc);
        if (code == SSL_ERROR_WANT_READ) {
            waitFor(m_read, std::move(retry));
            return true;
        }
        if (code == SSL_ERROR_WANT_WRITE) {
            waitFor(m_write, std::move(retry));
            return true;
        }
        if (code == SSL_ERROR_SYSCALL && errno != 0) {
            error = ConnectionError::posix(errno);
            ERR_clear_error();
        } else {
            error = ConnectionError::tls(lastTlsError());
        }
        return false;
    }

    void handshake()
    {
        if (m_done) return;
        const int rc = SSL_do_handshake(m_ssl);
        if (rc == 1) {
            if (SSL_get_verify_result(m_ssl) != X509_V_OK)
                return fail(ConnectionError::tls(QStringLiteral("certificate not trusted")));
            return report(ConnectionState::Ready, std::nullopt);
        }
        std::optional<ConnectionError> error;
        errno = 0;
        if (!waitOrFail(
                rc, [this] { handshake(); }, error))
            fail(*error);
    }

    void trySend()
    {
        if (m_done || !m_sendDone) return;
        while (!m_out.isEmpty()) {
            if (m_kind == Kind::Udp) {
                const ssize_t n = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) return waitFor(m_write, [this] { trySend(); });
                    return finishSend(ConnectionError::posix(errno));
                }
                m_out.clear();
                break;
            }
            errno = 0;
            const int n = SSL_write(m_ssl, m_out.constData(), int(m_out.size()));
            if (n > 0) {
                m_out.remove(0, n);
                continue;
            }
            std::optional<ConnectionError> error;
            if (!waitOrFail(
                    n, [this] { trySend(); }, error))
                return finishSend(error);
            return;
        }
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
        QByteArray buffer(m_kind == Kind::Udp ? 65536 : m_receiveMax, Qt::Uninitialized);
        if (m_kind == Kind::Udp) {
            const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return waitFor(m_read, [this] { tryReceive(); });
                return finishReceive({}, false, ConnectionError::posix(errno));
            }
            buffer.truncate(n);
            return finishReceive(buffer, true, std::nullopt);
        }
        errno = 0;
        const int n = SSL_read(m_ssl, buffer.data(), int(buffer.size()));
        if (n > 0) {
            buffer.truncate(n);
            return finishReceive(buffer, false, std::nullopt);
        }
        if (SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN) return finishReceive({}, true, std::nullopt);
        std::optional<ConnectionError> error;
        if (waitOrFail(
                n, [this] { tryReceive(); }, error))
            return;
        // A plain end of the stream without an errno is the peer closing.
        if (error->domain == ConnectionError::Domain::Posix && error->code == 0)
            return finishReceive({}, true, std::nullopt);
        finishReceive({}, false, error);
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
        if (m_ssl) SSL_free(m_ssl);
        if (m_ctx) SSL_CTX_free(m_ctx);
        m_ssl = nullptr;
        m_ctx = nullptr;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    const Kind m_kind;
    const QString m_host;
    const quint16 m_port;
    const QString m_interface;
    const TlsParameters m_tls;
    const QString m_extraCaFile;

    StateHandler m_handler;
    bool m_started = false;
    bool m_done = false;
    int m_fd = -1;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_connectTimer;
    std::function<void()> m_next;
    QByteArray m_out;
    SendCompletion m_sendDone;
    int m_receiveMax = 4096;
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
    return std::make_shared<LinuxConnection>(LinuxConnection::Kind::Udp, address.toString(), port, interfaceName,
                                             TlsParameters{}, QString());
}

std::shared_ptr<Connection> LinuxConnectionFactory::tls(const QString &host, quint16 port, const QString &interfaceName,
                                                        const TlsParameters &parameters)
{
    return std::make_shared<LinuxConnection>(LinuxConnection::Kind::Tls, host, port, interfaceName, parameters,
                                             m_options.extraCaFile);
}

} // namespace platform::sockets
