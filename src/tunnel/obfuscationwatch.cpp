/*
 * Polls the tunnel's status in two phases and turns it into support log lines. Each reply passes
 * through pollStatus(), which reduces a missing or undecodable one to an empty status. The hop
 * count taken after the handshake phase is the baseline for the watch phase, which moves it
 * forward as later polls are evaluated.
 */
#include "tunnel/obfuscationwatch.h"

#include "tunnel/tunnelstatus.h"

#include <QDateTime>
#include <QStringDecoder>

namespace tunnel {

namespace {

// One poll: the reply as UTF-8 text, parsed; an empty status when there is no usable reply.
QCoro::Task<TunnelStatus> pollStatus(const ObfuscationWatchEnvironment &env, platform::CancellationToken token)
{
    const std::optional<QByteArray> reply = co_await env.poll(token);
    if (!reply) co_return TunnelStatus{};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(*reply);
    if (decoder.hasError()) co_return TunnelStatus{};
    co_return parseTunnelStatus(text);
}

} // namespace

// The environment and token are taken by value so that they live in the coroutine across its
// pauses; the lambdas below refer to these copies.
QCoro::Task<> runObfuscationWatch(ObfuscationWatchEnvironment env, platform::CancellationToken token)
{
    using namespace obfuscationWatch;
    platform::Clock &clock = env.clock ? *env.clock : platform::Clock::shared();
    platform::Scheduler &scheduler = env.scheduler ? *env.scheduler : platform::Scheduler::shared();
    auto log = [&env](SupportLog::Event event, const QString &line) {
        if (env.log)
            env.log(event, line);
        else
            SupportLog::log(event, line);
    };
    // A missing stillConnected counts as not connected, so the watch then ends before its first
    // poll.
    auto running = [&env, &token] { return !token.isCancelled() && env.stillConnected && env.stillConnected(); };

    // Handshake phase. An interrupted pause goes on as if it had run out; the condition then ends it.
    if (!running()) co_return;
    TunnelStatus status = co_await pollStatus(env, token);
    int attempts = 0;
    while (!tunnelStatusHasHandshake(status)) {
        ++attempts;
        // The first poll precedes the loop, so 16 polls have only 15 pauses between them. Running
        // out of attempts does not end the watch; it goes on with the last status.
        if (attempts >= kHandshakePolls) break;
        if (!running()) co_return;
        co_await platform::sleepFor(kHandshakePause, token, scheduler);
        status = co_await pollStatus(env, token);
    }
    if (token.isCancelled()) co_return;

    if (const auto summary = tunnelStatusSummary(status)) log(SupportLog::Event::VpnPath, *summary);
    qint64 previousHopCount = tunnelStatusHopCount(status);
    std::optional<QDateTime> lastHopLineAt;

    // Watch phase.
    for (;;) {
        co_await platform::sleepFor(kWatchPause, token, scheduler);
        if (!running()) co_return;
        status = co_await pollStatus(env, token);
        // An empty status leaves the baseline alone, so the next usable reply is compared with the
        // last good count.
        if (status.isEmpty()) continue;
        const QDateTime now = clock.now();
        // Skipping here also keeps the old baseline. If a line was written at count 5 and the
        // count reaches 7 within the gap, that growth is still there to report afterwards.
        if (lastHopLineAt && lastHopLineAt->msecsTo(now) < kHopLineGapSecs * 1000) continue;
        if (const auto line = tunnelStatusHopSummary(previousHopCount, status)) {
            log(SupportLog::Event::VpnHop, *line);
            lastHopLineAt = now;
        }
        previousHopCount = tunnelStatusHopCount(status);
    }
}

} // namespace tunnel
