#pragma once

#include "platform/clock/clock.h"
#include "platform/http/transport.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace health {

// One transfer against the speed-test endpoints: "GET <down>?bytes=N" answers N bytes, "POST <up>"
// takes a body and answers with a short status. Used by the diagnostic throughput probe and by
// the speed test. Main thread.
struct SpeedTransfer {
    // A 2xx answer arrived in full.
    bool ok = false;
    // The HTTP status when an answer came, 0 otherwise.
    int status = 0;
    // Why the transfer failed when it did not get an answer.
    std::optional<platform::http::Error> error;
    // Body bytes received (download) or sent (upload; only counted when the answer came).
    qint64 bytes = 0;
    // From the start of the request to its end.
    qint64 elapsedMs = 0;
};

struct SpeedTransferOptions {
    platform::Duration limit{8000};
    // Sees the running count of received body bytes and the time since the first of them.
    std::function<void(qint64 bytes, std::chrono::nanoseconds sinceFirstByte)> onBytes;
    platform::CancellationToken token;
};

// The download endpoint's address for `bytes` bytes; invalid when `down` is not usable.
QUrl speedDownloadUrl(QUrl down, qint64 bytes);

QCoro::Task<SpeedTransfer> downloadFromSpeedEndpoint(platform::http::Transport &transport, const platform::Clock &clock,
                                                     QUrl down, qint64 bytes, SpeedTransferOptions options = {});
QCoro::Task<SpeedTransfer> uploadToSpeedEndpoint(platform::http::Transport &transport, const platform::Clock &clock,
                                                 QUrl up, qint64 bytes, SpeedTransferOptions options = {});

} // namespace health
