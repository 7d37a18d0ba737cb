/*
 * Judges whether the VPN tunnel really carries traffic by polling telemetry until a deadline and,
 * when the counters leave doubt, asking a probe that runs beside the loop. run() registers its
 * context as the shared state's activeWindow, repeats snapshot, verdict and sleep, and weighs the
 * collected counters once more when time is up. Probe and loop meet only in a shared optional:
 * empty means no answer yet, true or false settles the window. Exits after registration pass
 * through end(), which cancels the probe and ends the activity, unless the state record itself is
 * gone. After a suspension, life and token must be tested before the state is touched.
 */
#include "health/verificationwindow.h"

#include "platform/defaults/keyvaluestore.h"

namespace health {

namespace {

using std::chrono::milliseconds;

constexpr auto kRoutingModeKey = "routing.modeServicesActive";

// Rounds up and never returns less than 1 ms: 0.3 ms, zero and a negative remainder all give 1 ms,
// so a wait loop cannot spin on empty sleeps.
platform::Duration atLeastOneMs(Instant d)
{
    const auto ms = std::chrono::ceil<milliseconds>(d);
    return ms < milliseconds(1) ? milliseconds(1) : ms;
}

// The probe through the tunnel, run beside the window; its answer lands in `result` unless the
// window ended first.
QCoro::Task<> runTunnelProbe(ProbeRunner *probes, QList<QUrl> urls, qint64 timeoutMs,
                             std::shared_ptr<std::optional<bool>> result, platform::CancellationToken token)
{
    const bool answered = co_await probes->tunnelProbe(std::move(urls), timeoutMs, token);
    // end() may have cancelled the token while the request was under way; the slot then stays
    // empty. The shared pointer keeps the slot valid even when run() has already returned.
    if (!token.isCancelled()) *result = answered;
}

} // namespace

// m_ctx has to be declared before the two references, because they are bound from the stored copy
// and not from the moved-from parameter.
VerificationWindow::VerificationWindow(SmartStatusContext context)
    : m_ctx(std::move(context)), m_state(m_ctx.state), m_services(m_ctx.services)
{
}

void VerificationWindow::endActive()
{
    if (m_state.activeWindow) end(m_state.activeWindow);
}

void VerificationWindow::logVerifyFail(const QString &detail)
{
    // Failures found while the health is already Problem add no log entry, so repeated failures in
    // that state do not fill the log.
    if (m_state.health == SmartStatusHealth::Problem) return;
    m_services.log(SupportLog::Event::VpnVerifyFail, detail);
    m_services.flushAppOpened();
}

std::optional<VerifyAbortReason> VerificationWindow::checkAbort(Instant lastTick, Instant maxGap) const
{
    // The order decides which reason wins: a lost tunnel comes before background expiry, and both
    // come before a gap.
    if (!m_services.tunnelConnected()) return VerifyAbortReason::StateLost;
    if (m_state.backgroundEnteredAt && m_services.now() >= *m_state.backgroundEnteredAt + kBackgroundExpiry)
        return VerifyAbortReason::Expired;
    // More than maxGap since the last tick means the loop itself stood still, so its readings no
    // longer describe one continuous window.
    if (m_services.now() - lastTick > maxGap)
        return m_services.appActive() ? VerifyAbortReason::GapForeground : VerifyAbortReason::GapBackground;
    return std::nullopt;
}

void VerificationWindow::end(const std::shared_ptr<VerificationWindowContext> &window)
{
    if (!window) return;
    // endActive() passes m_state.activeWindow itself by reference. The copy keeps the context
    // alive when that very member is reset below.
    const std::shared_ptr<VerificationWindowContext> keep = window;
    // The field is emptied before cancel() runs, so a repeated or nested end() finds no probe to
    // cancel a second time. The activity below is handled the same way.
    if (keep->probe) std::exchange(keep->probe, std::nullopt)->cancel();
    if (keep->activity) m_services.activities().end(*std::exchange(keep->activity, std::nullopt));
    // A newer run may have registered its own window by now; an older one that finishes late must
    // not remove it.
    if (m_state.activeWindow == keep) m_state.activeWindow.reset();
}

QCoro::Task<VerifyOutcome> VerificationWindow::run(bool fresh, bool quiet, bool resume,
                                                   const SmartStatusPolicy &policyRef,
                                                   platform::CancellationToken token)
{
    // The caller's policy is only a reference and this coroutine suspends, so it works on its own
    // copy throughout.
    const SmartStatusPolicy policy = policyRef;
    // Tells after a suspension whether the state record still exists, without prolonging its life.
    const std::weak_ptr<int> life = m_state.life;
    if (!quiet)
        m_ctx.setHealth(
            resume ? SmartStatusHealth::Refreshing
                   : (m_state.repairAttempt > 0 ? SmartStatusHealth::Rechecking : SmartStatusHealth::Checking));

    // A forced outcome of the debug override: no telemetry, no activity.
    if (m_state.debug && (m_state.debug->forceFailCount > 0 || m_state.debug->forceInconclusiveCount > 0)) {
        // Forced failures are used up first: with a fail count of 1 and an inconclusive count of
        // 2, the next three runs end failed, inconclusive, inconclusive.
        const bool forcedFail = m_state.debug->forceFailCount > 0;
        if (forcedFail)
            --m_state.debug->forceFailCount;
        else
            --m_state.debug->forceInconclusiveCount;
        const platform::Duration wait = kDebugWait + milliseconds(forcedFail && fresh ? policy.verifyDelayMs : 0);
        co_await platform::sleepFor(wait, token, m_services.scheduler());
        if (life.expired() || token.isCancelled()) co_return VerifyOutcome::aborted(VerifyAbortReason::StateLost);
        if (!m_services.appActive()) m_state.backgrounded = true;
        if (!forcedFail) co_return VerifyOutcome::inconclusive();
        logVerifyFail(QStringLiteral("debug_forced"));
        co_return VerifyOutcome::failed(QStringLiteral("debug_forced"));
    }

    // Must come before the new context is registered, since endActive() ends whatever activeWindow
    // holds at that moment.
    endActive();
    const auto window = std::make_shared<VerificationWindowContext>();
    m_state.activeWindow = window;
    window->activity = m_services.activities().begin(QString::fromLatin1(kActivityReason));

    // The calendar time serves comparison with handshake stamps, which count from the epoch; the
    // Instant values below measure intervals.
    const QDateTime startDate = m_services.clock().now();
    const Instant start = m_services.now();
    // With a delay of 2000 and a window of 10000, a fresh run has its measure start at 2 s,
    // midpoint at 7 s and deadline at 12 s. A recheck skips the delay: 0, 5 and 10 s.
    const Instant measureStart = start + milliseconds(fresh ? policy.verifyDelayMs : 0);
    const Instant deadline = measureStart + milliseconds(policy.verifyWindowMs);
    const Instant midpoint = measureStart + milliseconds(policy.verifyWindowMs / 2);
    std::optional<Instant> failFastAt;
    if (fresh && policy.verifyFailFastMs >= 1) failFastAt = measureStart + milliseconds(policy.verifyFailFastMs);
    // The longest pause one round may take, with 2 s to spare and a floor of 5 s: 1000 + 1500 +
    // 2000 gives 4500, raised to 5000, while 2000 + 3000 + 2000 gives 7000.
    const Instant maxGap =
        milliseconds(std::max<qint64>(policy.pollIntervalMs + policy.telemetryTimeoutMs + 2000, 5000));

    const qint64 storedMode = m_services.groupDefaults().intValue(QString::fromLatin1(kRoutingModeKey)).value_or(0);
    const bool requireRx = policy.requireRxModes.contains(SmartStatusPolicy::engineMode(storedMode));
    const bool probeTunnel = policy.shouldProbeTunnel(storedMode);
    // A second source of evidence, apart from the snapshots: a recheck that got no telemetry
    // compares this counter with its later value.
    const quint64 bytesAtStart = m_services.vpn() ? m_services.vpn()->bytesReceived() : 0;
    const auto slot = std::make_shared<std::optional<bool>>();
    Instant lastTick = start;
    bool launched = false;
    std::optional<Instant> launchedAt;

    int polls = 0;
    int noDataPolls = 0;
    bool haveData = false;
    qint64 baseRx = 0, baseTx = 0, lastRx = 0, lastTx = 0, lastHandshake = 0;

    // The handshake is judged against the lookback threshold in a fresh window, the stale one in a
    // recheck; a handshake before the last network change proves nothing.
    const double cutoff = [&] {
        // Works in seconds. With a start at 1000 s and a lookback of 5000 ms the cutoff is 995 s;
        // a network change at 998 s moves it up to 998 s.
        double c = double(startDate.toMSecsSinceEpoch()) / 1000.0 -
                   double(fresh ? policy.handshakeLookbackMs : policy.handshakeStaleMs) / 1000.0;
        if (m_state.networkChangedAt)
            c = std::max(c, double(m_state.networkChangedAt->date.toMSecsSinceEpoch()) / 1000.0);
        return c;
    }();
    // Zero stands for no handshake seen and is never fresh, whatever the cutoff.
    auto handshakeFresh = [&] { return lastHandshake > 0 && double(lastHandshake) / 1000.0 >= cutoff; };
    auto handshakeWord = [&] {
        if (lastHandshake == 0) return QStringLiteral("none");
        return handshakeFresh() ? QStringLiteral("fresh") : QStringLiteral("stale");
    };
    auto finish = [&](VerifyOutcome outcome) {
        end(window);
        return outcome;
    };
    auto probeFailure = [&] {
        const QString detail = (fresh ? QStringLiteral("hs=") : QStringLiteral("recheck hs=")) + handshakeWord() +
                               QStringLiteral(" rx=") + QString::number(lastRx) + QStringLiteral(" tunnel_probe_fail");
        logVerifyFail(detail);
        return finish(VerifyOutcome::failed(detail));
    };
    auto launchProbe = [&] {
        launchedAt = m_services.now();
        // The override is taken out as it is read, so it answers one probe only, and it fills the
        // slot at once without any request.
        if (m_state.debug && m_state.debug->tunnelProbeOverride) {
            *slot = *std::exchange(m_state.debug->tunnelProbeOverride, std::nullopt);
        } else {
            window->probe.emplace();
            ProbeRunner *probes = m_services.probes();
            // Not awaited on purpose: a QCoro task starts at once and runs on after its handle is
            // dropped. Its token belongs to the window, which lets end() stop it.
            runTunnelProbe(probes, policy.probeTunnelUrls, policy.probeTunnelTimeoutMs, slot, window->probe->token());
        }
        launched = true;
    };
    auto stateLost = [&] {
        // With the state record gone, finish() must not be called, because end() reads and writes
        // that record.
        if (life.expired()) return VerifyOutcome::aborted(VerifyAbortReason::StateLost);
        return finish(VerifyOutcome::aborted(VerifyAbortReason::StateLost));
    };

    // Reached when the window length is zero or less and no delay makes up for it. No poll takes
    // place, and an abort reason still goes before inconclusive.
    if (m_services.now() >= deadline) {
        if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
        co_return finish(VerifyOutcome::inconclusive());
    }
    if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
    lastTick = m_services.now();

    for (;;) {
        std::optional<WGSnapshot> snapshot;
        if (m_services.telemetry())
            snapshot = co_await m_services.telemetry()->snapshot(policy.telemetryTimeoutMs, token);
        if (life.expired() || token.isCancelled()) co_return stateLost();
        ++polls;
        // A missing snapshot counts as no data. One without peers counts as neither: it proves
        // telemetry answers but sets no baseline.
        if (!snapshot) {
            ++noDataPolls;
        } else if (!snapshot->peers.isEmpty()) {
            // The first snapshot with peers becomes the baseline, so a recheck measures growth
            // from there and sees zero growth on that poll.
            if (!haveData) {
                baseRx = snapshot->totalRx;
                baseTx = snapshot->totalTx;
                haveData = true;
            }
            if (snapshot->latestHandshakeMs >= 1)
                m_state.lastSeenHs = SmartStatusStamp{
                    QDateTime::fromMSecsSinceEpoch(snapshot->latestHandshakeMs, Qt::UTC), snapshot->receivedAt};
            lastRx = snapshot->totalRx;
            lastTx = snapshot->totalTx;
            lastHandshake = snapshot->latestHandshakeMs;
        }
        const bool active = probeTunnel && m_services.appActive();
        bool toEnd = false;
        if (fresh) {
            // A fresh run compares the total received, not the growth, and may succeed before
            // measureStart. The byte minimum applies only in modes that require it.
            if (handshakeFresh() && (!requireRx || lastRx >= policy.rxMinBytes))
                co_return finish(VerifyOutcome::verified(VerifyProof::Telemetry));
            if (handshakeFresh() && m_services.now() >= measureStart && !launched && active) launchProbe();
            // Failing early needs at least one poll that telemetry answered; silence from
            // telemetry is no proof that the handshake is missing.
            if (failFastAt && lastHandshake == 0 && noDataPolls < polls && m_services.now() >= *failFastAt)
                toEnd = true;
        } else {
            if (haveData && lastRx - baseRx >= policy.rxMinBytes)
                co_return finish(VerifyOutcome::verified(VerifyProof::Telemetry));
            // From the midpoint on, an idle tunnel is probed, since missing replies mean little
            // when hardly anything was sent. With rxMinBytes at 1000, 200 bytes sent launch the
            // probe; 5000 sent do not.
            if (!launched && active && m_services.now() >= midpoint &&
                ((haveData && lastTx - baseTx < policy.rxMinBytes) || (!haveData && policy.rxMinBytes > 0)))
                launchProbe();
        }
        if (toEnd) break;

        if (*slot == true) co_return finish(VerifyOutcome::verified(VerifyProof::TunnelProbe));
        if (*slot == false) co_return probeFailure();
        // With a probe out, the pause between polls is cut into steps of at most 100 ms, so its
        // answer ends the window soon after it arrives.
        if (launched) {
            const Instant nextPoll = m_services.now() + milliseconds(policy.pollIntervalMs);
            for (;;) {
                if (*slot == true) co_return finish(VerifyOutcome::verified(VerifyProof::TunnelProbe));
                if (*slot == false) co_return probeFailure();
                if (m_services.now() >= nextPoll) break;
                co_await platform::sleepFor(
                    std::min(atLeastOneMs(nextPoll - m_services.now()), platform::Duration(100)), token,
                    m_services.scheduler());
                if (life.expired() || token.isCancelled()) co_return stateLost();
            }
        } else {
            co_await platform::sleepFor(platform::Duration(policy.pollIntervalMs), token, m_services.scheduler());
            if (life.expired() || token.isCancelled()) co_return stateLost();
        }
        if (m_services.now() >= deadline) break;
        if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
        lastTick = m_services.now();
    }

    // Window end.
    if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
    // A late probe may outlast the deadline: launched at 9 s with a timeout of 3000, it is awaited
    // until 12.2 s. lastTick moves on with each step, so this wait does not itself count as a gap.
    if (launched && !slot->has_value()) {
        const Instant until = launchedAt.value_or(m_services.now()) + milliseconds(policy.probeTunnelTimeoutMs + 200);
        while (!slot->has_value() && m_services.now() < until) {
            lastTick = m_services.now();
            co_await platform::sleepFor(platform::Duration(200), token, m_services.scheduler());
            if (life.expired() || token.isCancelled()) co_return stateLost();
            if (const auto reason = checkAbort(lastTick, maxGap)) co_return finish(VerifyOutcome::aborted(*reason));
        }
    }

    if (*slot == true) co_return finish(VerifyOutcome::verified(VerifyProof::TunnelProbe));
    if (*slot == false) co_return probeFailure();
    if (polls == 0) co_return finish(VerifyOutcome::inconclusive());
    if (noDataPolls == polls) {
        if (fresh) {
            logVerifyFail(QStringLiteral("hs=nodata"));
            co_return finish(VerifyOutcome::failed(QStringLiteral("hs=nodata")));
        }
        // Without telemetry a recheck is slow to fail: fewer than three polls, or any growth of
        // the VPN's own byte counter, leave it inconclusive.
        if (polls < 3) co_return finish(VerifyOutcome::inconclusive());
        if (m_services.vpn() && m_services.vpn()->bytesReceived() > bytesAtStart)
            co_return finish(VerifyOutcome::inconclusive());
        const PhysicalPathSource &source = m_services.pathSource();
        // Both branches fail; the state of the physical path changes only the detail text.
        if (source.currentSnapshot().status == PhysicalPathStatus::Satisfied) {
            logVerifyFail(QStringLiteral("recheck hs=nodata rx=0"));
            co_return finish(VerifyOutcome::failed(QStringLiteral("hs=nodata rx=0")));
        }
        logVerifyFail(QStringLiteral("recheck hs=nodata"));
        co_return finish(VerifyOutcome::failed(QStringLiteral("hs=nodata")));
    }
    if (fresh) {
        const QString detail =
            QStringLiteral("hs=") + handshakeWord() + QStringLiteral(" rx=") + QString::number(lastRx);
        logVerifyFail(detail);
        // A fresh handshake here means the byte minimum was what failed, which gets an outcome of
        // its own.
        if (lastHandshake >= 1 && handshakeFresh()) co_return finish(VerifyOutcome::failedRx());
        co_return finish(VerifyOutcome::failed(detail));
    }
    const qint64 rxGrowth = lastRx - baseRx;
    if (haveData && rxGrowth >= policy.rxMinBytes) co_return finish(VerifyOutcome::verified(VerifyProof::Telemetry));
    if (!haveData && policy.rxMinBytes >= 1) co_return finish(VerifyOutcome::inconclusive());
    // Too little was sent to expect replies, so silence is not held against the tunnel.
    if (haveData && lastTx - baseTx < policy.rxMinBytes) co_return finish(VerifyOutcome::inconclusive());
    // Some bytes came back, but under the minimum: with a minimum of 1000, a growth of 300
    // verifies only together with a fresh handshake. No growth at all falls through to the failure
    // below.
    if (haveData && rxGrowth >= 1)
        co_return finish(lastHandshake >= 1 && handshakeFresh() ? VerifyOutcome::verified(VerifyProof::Telemetry)
                                                                : VerifyOutcome::inconclusive());
    const QString detail =
        QStringLiteral("recheck hs=") + handshakeWord() + QStringLiteral(" rx=") + QString::number(lastRx);
    logVerifyFail(detail);
    co_return finish(VerifyOutcome::failed(detail));
}

} // namespace health
