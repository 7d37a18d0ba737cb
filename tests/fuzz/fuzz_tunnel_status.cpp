// The tunnel extension's replies: the runtime-statistics text read by the obfuscation watch and
// by the health telemetry, and the traffic counters. Overflowing numbers are caught by the
// sanitizers.

#include "fuzzinput.h"
#include "tunnel/providermessage.h"
#include "tunnel/tunnelstatus.h"
#include "tunnel/tunneltelemetryreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);

    const tunnel::TunnelStatus status = tunnel::parseTunnelStatus(text);
    for (auto it = status.cbegin(); it != status.cend(); ++it)
        fuzz::check(tunnel::tunnelStatusKeys().contains(it.key()), "only the watched keys are kept", it.key().toUtf8());
    tunnel::tunnelStatusPort(status.value(QStringLiteral("endpoint")));
    const qint64 hops = tunnel::tunnelStatusHopCount(status);
    tunnel::tunnelStatusHasHandshake(status);
    tunnel::tunnelStatusSummary(status);
    tunnel::tunnelStatusHopSummary(hops, status);
    tunnel::tunnelStatusHopSummary(hops + 1, status);

    tunnel::makeWGSnapshot(tunnel::parseRuntimeStats(text), {}, {});

    tunnel::parseTrafficCounters(fuzz::bytes(data, size));
    return 0;
}
