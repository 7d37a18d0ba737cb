#include "tunnel/tunneltelemetryreader.h"

#include "health/boundedwait.h"
#include "tunnel/providermessage.h"
#include "tunnel/textutil.h"
#include "tunnel/vpnviewmodel.h"

#include <QPointer>

#include <limits>

namespace tunnel {

using health::WGPeer;
using health::WGSnapshot;
using platform::netext::ManagerList;
using platform::netext::TunnelSession;
using platform::netext::VPNError;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
    return out;
}

qint64 saturatingMul(qint64 a, qint64 b)
{
    qint64 out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
    return out;
}

// The counters of the peer being read.
struct PeerCounters {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    qint64 rx = 0;
    qint64 tx = 0;

    WGPeer peer(const QString &publicKey) const
    {
        // Truncating division: -1 500 000 ns is -1 ms.
        return WGPeer{publicKey, saturatingAdd(saturatingMul(seconds, 1000), nanoseconds / 1'000'000), rx, tx};
    }
};

// How one request ended: the extension answered (with or without data), or the wait ended first.
struct IPCOutcome {
    bool timedOut = false;
    std::optional<QByteArray> data;

    static IPCOutcome response(std::optional<QByteArray> data) { return {false, std::move(data)}; }
    static IPCOutcome timeout() { return {true, std::nullopt}; }
};

using Box = std::shared_ptr<health::NWOnceBox<IPCOutcome>>;

// Hands `payload` to `session`; the reply, or the refusal, finishes the box. Runs on any thread.
void sendOnSession(const Box &box, const std::shared_ptr<TunnelSession> &session, const QByteArray &payload)
{
    if (box->isFinished()) return;
    const auto error = session->sendProviderMessage(
        payload, [box](std::optional<QByteArray> reply) { box->finish(IPCOutcome::response(std::move(reply))); });
    if (error) box->finish(IPCOutcome::response(std::nullopt));
}

} // namespace

QList<WGPeer> parseRuntimeStats(const QString &text)
{
    QList<WGPeer> peers;
    std::optional<QString> current;
    PeerCounters counters;
    const auto lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = trimSpaces(line.left(eq));
        const QString value = trimSpaces(line.mid(eq + 1));
        if (key == QLatin1String("public_key")) {
            if (current) peers << counters.peer(*current);
            counters = {};
            current = value;
            continue;
        }
        qint64 *slot = nullptr;
        if (key == QLatin1String("last_handshake_time_sec"))
            slot = &counters.seconds;
        else if (key == QLatin1String("last_handshake_time_nsec"))
            slot = &counters.nanoseconds;
        else if (key == QLatin1String("rx_bytes"))
            slot = &counters.rx;
        else if (key == QLatin1String("tx_bytes"))
            slot = &counters.tx;
        if (!slot || !current) continue;
        if (const auto number = parseInt64Strict(value)) *slot = *number;
    }
    if (current) peers << counters.peer(*current);
    return peers;
}

WGSnapshot makeWGSnapshot(QList<WGPeer> peers, health::Instant sentAt, health::Instant receivedAt)
{
    WGSnapshot snapshot;
    for (const WGPeer &peer : peers) {
        snapshot.totalRx = saturatingAdd(snapshot.totalRx, peer.rxBytes);
        snapshot.totalTx = saturatingAdd(snapshot.totalTx, peer.txBytes);
        snapshot.latestHandshakeMs = std::max(snapshot.latestHandshakeMs, peer.lastHandshakeMs);
    }
    snapshot.peers = std::move(peers);
    snapshot.sentAt = sentAt;
    snapshot.receivedAt = receivedAt;
    return snapshot;
}

TunnelTelemetryReader::TunnelTelemetryReader(Environment environment) : m_env(std::move(environment)) {}

TunnelTelemetryReader::Environment TunnelTelemetryReader::environmentFor(VPNViewModel *viewModel)
{
    Environment env;
    env.sessionProvider = [guard = QPointer<VPNViewModel>(viewModel)]() -> std::shared_ptr<TunnelSession> {
        if (!guard) return nullptr;
        const auto manager = guard->tunnelManager();
        return manager ? manager->connection() : nullptr;
    };
    return env;
}

QCoro::Task<std::optional<WGSnapshot>> TunnelTelemetryReader::snapshot(qint64 timeoutMs,
                                                                       platform::CancellationToken token)
{
    platform::Clock &clock = m_env.clock ? *m_env.clock : platform::Clock::shared();
    const auto session = m_env.sessionProvider ? m_env.sessionProvider() : nullptr;
    const QByteArray message = providerMessage(ProviderCommand::RuntimeStatistics);
    const health::Instant sentAt = clock.continuous();
    const std::optional<QByteArray> reply = co_await sendWithTimeout(session, message, timeoutMs, token);
    if (!reply) co_return std::nullopt;
    const health::Instant receivedAt = clock.continuous();
    const QString text = QString::fromUtf8(*reply);
    if (text.trimmed().isEmpty()) co_return std::nullopt;
    co_return makeWGSnapshot(parseRuntimeStats(text), sentAt, receivedAt);
}

QCoro::Task<std::optional<QByteArray>> TunnelTelemetryReader::sendWithTimeout(std::shared_ptr<TunnelSession> session,
                                                                              QByteArray payload, qint64 timeoutMs,
                                                                              platform::CancellationToken token)
{
    platform::netext::NetworkExtension *ne =
        m_env.networkExtension ? m_env.networkExtension : &platform::netext::NetworkExtension::shared();

    // One box takes whichever ends first: the reply (or a refused send), the deadline, or the
    // cancellation of the caller. Later ends find it finished; a late reply is dropped.
    health::BoundedWait<IPCOutcome> wait;
    wait.token = token;
    wait.timeoutMs = timeoutMs;
    wait.cancelValue = IPCOutcome::timeout();
    wait.scheduler = m_env.scheduler;
    wait.start = [session, payload, ne](const Box &box) {
        if (session) {
            sendOnSession(box, session, payload);
            return;
        }
        // No profile known to the caller: ask the preferences for the first stored one.
        ne->loadAllFromPreferences([box, payload](std::optional<ManagerList> managers, std::optional<VPNError> error) {
            if (error || !managers || managers->isEmpty() || !managers->first() || !managers->first()->connection()) {
                box->finish(IPCOutcome::response(std::nullopt));
                return;
            }
            sendOnSession(box, managers->first()->connection(), payload);
        });
    };
    const IPCOutcome outcome = co_await health::boundedWait(std::move(wait));
    if (outcome.timedOut) co_return std::nullopt;
    co_return outcome.data;
}

} // namespace tunnel
