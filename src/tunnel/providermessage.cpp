/*
 * Encodes commands for the running tunnel extension, decodes its counter reply, and holds the two
 * coroutines that send over a session. Each coroutine wraps a callback interface in a
 * CallbackAwaiter and turns a missing manager, a missing session or a refused send into a plain
 * false. They differ in what true means: an accepted message in one, an actual answer in the
 * other.
 */
#include "tunnel/providermessage.h"

#include "tunnel/mainthread.h"
#include "tunnel/vpnviewmodel.h"

#include <QtEndian>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::VPNError;
using platform::netext::VPNStatus;

QByteArray providerMessage(quint8 command, const QByteArray &body)
{
    // The count-first constructor makes exactly one byte; command 255 goes out as 0xFF whether or
    // not char is signed.
    QByteArray out(1, char(command));
    out.append(body);
    return out;
}

std::optional<TrafficCounters> parseTrafficCounters(const std::optional<QByteArray> &reply)
{
    // The size test covers both reads below, which take bytes 0 to 7 and 8 to 15.
    if (!reply || reply->size() < 16) return std::nullopt;
    return TrafficCounters{qFromLittleEndian<quint64>(reply->constData()),
                           qFromLittleEndian<quint64>(reply->constData() + 8)};
}

namespace {

// Bundles the two callback arguments, because an awaiter delivers a single value.
struct Loaded {
    std::optional<ManagerList> managers;
    std::optional<VPNError> error;
};

} // namespace

QCoro::Task<bool> sendProviderMessage(platform::netext::NetworkExtension &networkExtension, quint8 command,
                                      QByteArray body, QString label)
{
    Q_UNUSED(label);
    platform::netext::NetworkExtension *ne = &networkExtension;
    // Awaiters are named locals: g++ 12 destroys some temporaries of a co_await expression twice.
    CallbackAwaiter<Loaded> load{[ne](std::function<void(Loaded)> done) {
        ne->loadAllFromPreferences([done](std::optional<ManagerList> m, std::optional<VPNError> e) { done({m, e}); });
    }};
    const Loaded loaded = co_await load;
    if (loaded.error || !loaded.managers) co_return false;
    const auto manager = findTunnelManager(*loaded.managers);
    if (!manager) co_return false;
    const auto session = manager->connection();
    if (!session) co_return false;
    const VPNStatus status = session->status();
    if (status != VPNStatus::Connected && status != VPNStatus::Connecting) co_return false;
    // The empty handler drops the reply, so the result says only that the send was accepted, not
    // that the extension acted on it.
    const auto error = session->sendProviderMessage(providerMessage(command, body), [](std::optional<QByteArray>) {});
    co_return !error;
}

QCoro::Task<bool> checkExtensionHealth(platform::netext::ManagerPtr tunnelManager, platform::Scheduler &scheduler)
{
    if (!tunnelManager) co_return false;
    const auto session = tunnelManager->connection();
    if (!session || session->status() != VPNStatus::Connected) co_return false;
    // The ping's three ways out (reply, refused send, time-out); the first one counts.
    auto timer = std::make_shared<platform::Scheduler::TimerId>(0);
    CallbackAwaiter<bool> ping{[session, &scheduler, timer](std::function<void(bool)> done) {
        const auto error = session->sendProviderMessage(providerMessage(ProviderCommand::HealthPing),
                                                        [done](std::optional<QByteArray>) { done(true); });
        if (error) {
            done(false);
            return;
        }
        *timer = scheduler.schedule(kHealthPingTimeout, [timer, done] {
            *timer = 0;
            done(false);
        });
    }};
    const bool answered = co_await ping;
    // Zero means that the timer has already fired or, after a refused send, was never set.
    // Otherwise it is cancelled here so that it does not linger after an answer.
    if (*timer) scheduler.cancel(*timer);
    co_return answered;
}

} // namespace tunnel
