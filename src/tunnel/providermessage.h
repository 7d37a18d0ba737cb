#pragma once

#include "platform/clock/clock.h"
#include "platform/netext/netext.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

// Provider messages to the running tunnel extension: one command byte followed by the body, no
// length, version or terminator.
namespace tunnel {

enum class ProviderCommand : quint8 {
    TrafficCounters = 0,   // reply: received, then sent, unsigned 64-bit little-endian
    Prepare = 4,           // sent right before every start; reply not used
    RuntimeStatistics = 5, // reply: key=value lines of the WireGuard runtime configuration
    GeoIPReload = 9,       // body: GeoIP version, line feed, GeoIP list
    RoutingApply = 11,     // body: compact JSON with sorted keys
    HealthPing = 255,      // any reply counts
};

QByteArray providerMessage(quint8 command, const QByteArray &body = {});
inline QByteArray providerMessage(ProviderCommand command, const QByteArray &body = {})
{
    return providerMessage(quint8(command), body);
}

struct TrafficCounters {
    quint64 received = 0;
    quint64 sent = 0;
};

// The counters of a traffic-counters reply; none for a missing reply or one shorter than 16 bytes.
// Bytes after the sixteenth are ignored.
std::optional<TrafficCounters> parseTrafficCounters(const std::optional<QByteArray> &reply);

// The shared sender: looks the profile up afresh, sends only to a tunnel that is connected or
// connecting, ignores the reply. True when the layer accepted the message. `label` names the
// message in diagnostics and is not sent. Main thread.
QCoro::Task<bool> sendProviderMessage(platform::netext::NetworkExtension &networkExtension, quint8 command,
                                      QByteArray body, QString label);

// The health ping on the session of `tunnelManager`: false at once without a connected session or
// when the send is refused; true when the extension answers (with or without data) within 5 s;
// false after 5 s of silence. Exactly one outcome counts. Main thread.
QCoro::Task<bool> checkExtensionHealth(platform::netext::ManagerPtr tunnelManager,
                                       platform::Scheduler &scheduler = platform::Scheduler::shared());

inline constexpr platform::Duration kHealthPingTimeout{5000};

} // namespace tunnel
