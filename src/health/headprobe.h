#pragma once

#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/physpath/pathwatcher.h"
#include "platform/sockets/connection.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QDateTime>
#include <QUrl>

#include <functional>
#include <optional>

namespace health {

// The HTTPS endpoint one probe URL stands for. Any URL is probed over TLS, on 443 unless it names
// a port.
struct BypassTarget {
    QString host; // lower case; TLS server name and Host header
    quint16 port = 443;
    QString requestTarget; // "/path?query"

    // None without a host or with a port outside 0-65535.
    static std::optional<BypassTarget> fromUrl(const QUrl &url);
    // "HEAD <target> HTTP/1.1", the Host header (with ":port" unless 443), "Connection: close".
    QByteArray requestBytes() const;
    bool operator==(const BypassTarget &) const = default;
};

// The value of the first "Date:" line of a reply (any letter case), blanks included.
std::optional<QString> dateHeader(const QString &reply);

// One HEAD request written by hand over TLS on a connection bound to one physical interface, so
// that it goes around the tunnel. Alive as soon as the reply contains "HTTP/1." (any status);
// ifaceUnavailable on the interface errors; dead on everything else, including a certificate
// that does not verify for the target's host. At most three reads of 4096 bytes are examined.
class HeadProbe {
public:
    // Receives the server's date of every reply recognised, with the wall-clock times the
    // connection became ready and the reply was recognised.
    using ClockObserver =
        std::function<void(const std::optional<QString> &date, const QDateTime &start, const QDateTime &end)>;
    struct Deps {
        platform::sockets::ConnectionFactory *connections = nullptr; // shared when null
        platform::Scheduler *scheduler = nullptr;                    // shared when null
        const platform::Clock *clock = nullptr;                      // shared when null
        ClockObserver clockObserver;                                 // the device clock check when empty
    };
    HeadProbe();
    explicit HeadProbe(Deps deps) : m_deps(std::move(deps)) {}

    // `host` is a name (resolved by the system, the connection still bound) or an IPv4 address.
    QCoro::Task<BypassProbeResult> run(QString host, BypassTarget target, platform::physpath::NetInterface interface,
                                       qint64 timeoutMs, platform::CancellationToken token = {}) const;

    // Whole seconds for establishing TCP: at least 1, the limit rounded up.
    static int connectTimeoutSeconds(qint64 timeoutMs);

private:
    Deps m_deps;
};

} // namespace health
