#pragma once

#include "health/bypassprobe.h"
#include "health/healthprotocols.h"
#include "platform/http/transport.h"

namespace health {

// The engine's probe runner: HEAD requests through the tunnel (the ordinary route) and the bypass
// probe around it. Holds no state of its own, so probes may run side by side.
class NetProbe final : public ProbeRunner {
public:
    struct Deps {
        platform::http::Transport *transport = nullptr; // a transport of its own when null
        BypassProbe::Deps bypass;
    };
    NetProbe();
    explicit NetProbe(Deps deps);
    ~NetProbe() override;

    // True when any URL answered with an HTTP response (any status) within `timeoutMs`; false at
    // once for an empty list or a limit below 1 ms.
    QCoro::Task<bool> tunnelProbe(QList<QUrl> urls, qint64 timeoutMs, platform::CancellationToken token = {}) override;
    QCoro::Task<BypassProbeResult> bypassProbe(QList<QUrl> urls, qint64 timeoutMs, QStringList dns,
                                               QMap<QString, QStringList> pins, ProbeInterfaceKind kind,
                                               platform::CancellationToken token = {}) override;

private:
    std::unique_ptr<platform::http::Transport> m_ownTransport;
    platform::http::Transport *m_transport;
    BypassProbe m_bypass;
};

} // namespace health
