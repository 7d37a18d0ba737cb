#pragma once

#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tunnel {

// What one watch needs. `poll` asks the extension for its runtime statistics (message 5) with a
// 3000 ms limit and returns the reply; `stillConnected` is the loop condition besides
// cancellation: the manager exists and its connection state is connected.
struct ObfuscationWatchEnvironment {
    std::function<QCoro::Task<std::optional<QByteArray>>(platform::CancellationToken)> poll;
    std::function<bool()> stillConnected;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    std::function<void(SupportLog::Event, const QString &)> log;
};

// Follows the extension's obfuscation transport for one connection: waits for the first
// handshake (at most 16 polls 1 s apart), writes one "vpn_path" summary line, then polls every
// 30 s and writes a "vpn_hop" line when the endpoint hop count grew, at most one per 5 minutes.
// Ends when `token` is cancelled or the connection is no longer connected.
QCoro::Task<> runObfuscationWatch(ObfuscationWatchEnvironment environment, platform::CancellationToken token);

namespace obfuscationWatch {
inline constexpr qint64 kReplyTimeoutMs = 3000;
inline constexpr int kHandshakePolls = 16;
inline constexpr platform::Duration kHandshakePause{1000};
inline constexpr platform::Duration kWatchPause{30000};
inline constexpr qint64 kHopLineGapSecs = 300;
} // namespace obfuscationWatch

} // namespace tunnel
