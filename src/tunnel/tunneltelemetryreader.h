#pragma once

#include "health/healthprotocols.h"
#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/netext/netext.h"
#include "platform/tasks/cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tunnel {

class VPNViewModel;

// The peers of a runtime-statistics reply (WireGuard's key=value dump), in the order of their
// "public_key" lines. Counter lines before the first peer, unknown keys and numbers that do not
// read are skipped. Values too large for 64 bits saturate instead of wrapping.
QList<health::WGPeer> parseRuntimeStats(const QString &text);

// A snapshot of `peers` with their totals; the sums saturate.
health::WGSnapshot makeWGSnapshot(QList<health::WGPeer> peers, health::Instant sentAt, health::Instant receivedAt);

// Reads the WireGuard telemetry of the running tunnel extension for the health engine: asks for
// the runtime statistics (provider message 5), waits no longer than the caller's limit and turns
// the reply into a snapshot. Every failure (no session, a refused send, no reply in time,
// cancellation, an empty reply) gives no snapshot. Main thread.
class TunnelTelemetryReader final : public health::TelemetrySource {
public:
    using SessionProvider = std::function<std::shared_ptr<platform::netext::TunnelSession>()>;

    struct Environment {
        // The session of the tunnel profile at the moment of a request; none without a profile.
        SessionProvider sessionProvider;
        platform::netext::NetworkExtension *networkExtension = nullptr; // default: the shared one
        platform::Clock *clock = nullptr;
        platform::Scheduler *scheduler = nullptr;
    };

    explicit TunnelTelemetryReader(Environment environment);

    // A reader that follows the profile held by `viewModel` (none once it is gone).
    static Environment environmentFor(VPNViewModel *viewModel);

    QCoro::Task<std::optional<health::WGSnapshot>> snapshot(qint64 timeoutMs,
                                                            platform::CancellationToken token = {}) override;

    // One request to the extension, bounded by `timeoutMs` (at least 1 ms) and by `token`. Without
    // a session the first stored profile's session is used. The reply as received (which may be
    // empty); none on time-out, cancellation, a refused send or when no session can be found. A
    // reply that comes after the end of the wait is dropped.
    QCoro::Task<std::optional<QByteArray>> sendWithTimeout(std::shared_ptr<platform::netext::TunnelSession> session,
                                                           QByteArray payload, qint64 timeoutMs,
                                                           platform::CancellationToken token = {});

private:
    Environment m_env;
};

} // namespace tunnel
