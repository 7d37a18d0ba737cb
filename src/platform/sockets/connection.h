#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Connections that must leave through one given network interface (never the default route, never
// a proxy): connected UDP for the bound DNS queries. (The bound HEAD probes go through the HTTP
// transport, see Request::boundInterface.)
//
// Threading: a connection lives on the thread that created it (the main thread in the client),
// drives its socket without blocking, and calls every handler there. cancel() may be called from
// any thread; the connection then reports `cancelled` on its own thread.
namespace platform::sockets {

// Why a connection failed: a POSIX error number, or a failure that has none (name resolution).
struct ConnectionError {
    enum class Domain { Posix, Dns };
    Domain domain = Domain::Posix;
    int code = 0;
    QString message;

    static ConnectionError posix(int code);
    static ConnectionError dns(QString message) { return {Domain::Dns, 0, std::move(message)}; }
    bool isPosix(int errnoValue) const { return domain == Domain::Posix && code == errnoValue; }
};

// The states a connection reports, in the usual order. `waiting` carries the error that keeps it
// from becoming ready (it may still get there); `failed` carries the error that ended it.
enum class ConnectionState { Setup, Preparing, Waiting, Ready, Failed, Cancelled };

class Connection {
public:
    using StateHandler = std::function<void(ConnectionState, const std::optional<ConnectionError> &)>;
    using SendCompletion = std::function<void(const std::optional<ConnectionError> &)>;
    // Content (possibly empty), whether the peer has finished sending, and an error.
    using ReceiveCompletion =
        std::function<void(const QByteArray &content, bool complete, const std::optional<ConnectionError> &)>;

    virtual ~Connection() = default;
    // Installed before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // After `ready`: sends all of `data` (one datagram on UDP).
    virtual void send(QByteArray data, SendCompletion completion) = 0;
    // After `ready`: between `minimum` and `maximum` bytes of the stream, or one datagram on UDP.
    virtual void receive(int minimum, int maximum, ReceiveCompletion completion) = 0;
    // Stops everything; reports `cancelled` once (later than this call). Safe from any thread.
    virtual void cancel() = 0;
};

// Makes connections. The Linux one is LinuxConnectionFactory; tests use a fake.
class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;
    // UDP to `address`:`port` over `interfaceName`, from a random source port.
    virtual std::shared_ptr<Connection> udp(const QHostAddress &address, quint16 port,
                                            const QString &interfaceName) = 0;

    static ConnectionFactory &shared();
    static void setShared(ConnectionFactory *factory);
};

// Kernel sockets with SO_BINDTODEVICE.
class LinuxConnectionFactory final : public ConnectionFactory {
public:
    std::shared_ptr<Connection> udp(const QHostAddress &address, quint16 port, const QString &interfaceName) override;
};

} // namespace platform::sockets
