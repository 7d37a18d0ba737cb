#pragma once

#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/physpath/pathwatcher.h"
#include "platform/http/transport.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QDateTime>
#include <QNetworkInterface>
#include <QUrl>

#include <functional>
#include <optional>

namespace health {

// The HTTPS endpoint one probe URL stands for. Any URL is probed over TLS, on 443 unless it names
// a port.
struct BypassTarget {
    QString host; // lower case; TLS server name and the name the certificate must carry
    quint16 port = 443;
    QString requestTarget; // "/path?query"

    // None without a host or with a port outside 0-65535.
    static std::optional<BypassTarget> fromUrl(const QUrl &url);
    // https://host:port/path?query
    QUrl url() const;
    bool operator==(const BypassTarget &) const = default;
};

// One HEAD request over HTTPS (libcurl, through the HTTP transport's shared loop) bound to one
// physical interface, so that it goes around the tunnel, to the address the probe resolved, with
// the target's name for TLS and verification, never through a proxy. Alive on any HTTP answer
// (any status, a redirect included: it is not followed); ifaceUnavailable when the interface is
// gone or cannot reach the network; dead on everything else, including a certificate that does not
// verify for the target's host.
class HeadProbe {
public:
    // Receives the server's date of every answer, with the wall-clock times the probe started and
    // the answer came.
    using ClockObserver =
        std::function<void(const std::optional<QString> &date, const QDateTime &start, const QDateTime &end)>;
    struct Deps {
        // The HTTP transport; one for the probes, trusting the deployment's extra root, when null.
        platform::http::Transport *transport = nullptr;
        platform::Scheduler *scheduler = nullptr; // shared when null
        const platform::Clock *clock = nullptr;   // shared when null
        ClockObserver clockObserver;              // the device clock check when empty
        // Whether the network interface of that name is there and up; the system's answer when
        // empty. Asked every kInterfaceCheck while the probe runs.
        std::function<bool(const QString &name)> interfaceUp = {};
    };
    static constexpr platform::Duration kInterfaceCheck{250};
    HeadProbe();
    explicit HeadProbe(Deps deps) : m_deps(std::move(deps)) {}

    // Whether the network interface of that name is there and up, as the system lists it.
    static bool systemInterfaceUp(const QString &name);
    // Whether an interface the system lists (or not) with these flags can carry a probe.
    static bool interfaceUsable(bool listed, QNetworkInterface::InterfaceFlags flags);

    // `host` is a name (resolved by the system) or an IP address.
    QCoro::Task<BypassProbeResult> run(QString host, BypassTarget target, platform::physpath::NetInterface interface,
                                       qint64 timeoutMs, platform::CancellationToken token = {}) const;

private:
    Deps m_deps;
};

} // namespace health
