/*
 * Finds out why a failing tunnel fails by sending requests around it, then records and shows the
 * answer. run() wraps diagnose() in checks before and after the wait, since the application, the
 * tunnel or the engine state may change while the probes are out. Its verdict is not published
 * here: publish() is a separate step that updates the shared state, writes the log and offers the
 * dialog. Debug overrides in the shared state can stand in for the probes and are cleared once a
 * verdict is published.
 */
#include "health/healthdiagnosis.h"

#include "health/dpiprobe.h"
#include "health/healthdialogs.h"
#include "health/subscriptioncheck.h"
#include "platform/tasks/taskgroup.h"

namespace health {

namespace {

// `detail` starts with a space, because publish() appends it straight after the foreign text.
SmartStatusVerdict verdictOf(SmartStatusDiagnosis diagnosis, const QString &ru, const QString &foreign,
                             const QString &detail, bool measured)
{
    return SmartStatusVerdict{diagnosis, ru, foreign, detail, measured};
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

HealthDiagnosis::HealthDiagnosis(SmartStatusContext context, HealthDialogs &dialogs)
    : m_ctx(std::move(context)), m_state(m_ctx.state), m_services(m_ctx.services), m_dialogs(dialogs)
{
}

QCoro::Task<std::optional<SmartStatusVerdict>> HealthDiagnosis::run(SmartStatusPolicy policy,
                                                                    platform::CancellationToken token)
{
    // No verdict will follow on these early exits, so each leaves a flag that a check is still
    // owed and returns the health to its last stable value.
    if (!m_services.appActive()) {
        m_state.recheckOnResume = true;
        m_ctx.setHealth(m_state.lastStableHealth);
        co_return std::nullopt;
    }
    if (m_services.serverChangeInProgress()) {
        m_state.pendingRecheckAfterServerChange = true;
        m_ctx.setHealth(m_state.lastStableHealth);
        co_return std::nullopt;
    }
    // Both are copied into the coroutine frame before the suspension: `life` can then be tested
    // without touching the engine state, and `epoch` can be compared with the later value.
    const std::weak_ptr<int> life = m_state.life;
    const int epoch = m_state.backgroundEpoch;
    SmartStatusVerdict verdict = co_await diagnose(policy, token);
    // Must stay the first test after the wait, as the lines below use members. A cancelled run
    // leaves the health untouched.
    if (life.expired() || token.isCancelled()) co_return std::nullopt;
    if (!m_services.tunnelConnected()) {
        m_ctx.setHealth(SmartStatusHealth::None);
        co_return std::nullopt;
    }
    // The epoch catches a change during the wait even when the application is active again by now.
    if (!m_services.appActive() || epoch != m_state.backgroundEpoch) {
        m_state.recheckOnResume = true;
        m_ctx.setHealth(m_state.lastStableHealth);
        co_return std::nullopt;
    }
    co_return verdict;
}

SmartStatusDiagnosis HealthDiagnosis::expiryChoice(const SmartStatusPolicy &policy) const
{
    return m_services.subscription().subLooksExpired(policy) ? SmartStatusDiagnosis::SubExpired
                                                             : SmartStatusDiagnosis::OurSide;
}

// Settles on the first source that can tell: a debug override, the path alone when bypass probes
// are off, then each interface kind in turn. When no kind could be used, the path status decides.
QCoro::Task<SmartStatusVerdict> HealthDiagnosis::diagnose(SmartStatusPolicy policy, platform::CancellationToken token)
{
    if (m_state.debug && m_state.debug->probeOverride) {
        // The exchange empties the override, so it serves a single diagnosis.
        const DebugOverride::ProbePair pair = *std::exchange(m_state.debug->probeOverride, std::nullopt);
        SmartStatusVerdict v;
        v.diagnosis = pair.foreign ? expiryChoice(policy)
                                   : (pair.ru ? SmartStatusDiagnosis::Whitelist : SmartStatusDiagnosis::NoInternet);
        v.ruText = boolText(pair.ru);
        v.foreignText = boolText(pair.foreign);
        v.measured = true;
        co_return v;
    }

    const PhysicalPathSource &source = m_services.pathSource();
    const bool satisfied = source.currentSnapshot().status == PhysicalPathStatus::Satisfied;
    QList<ProbeInterfaceKind> kinds = source.availableKinds();
    const QString pathText = satisfied ? QString() : QStringLiteral(" path=unsatisfied");
    const QString unknown = QStringLiteral("?");

    // Without probes only a missing path with no interfaces is firm enough for NoInternet.
    // Otherwise the texts stay "?" and the verdict is marked as not measured.
    if (!policy.probeBypassEnabled) {
        if (!satisfied && kinds.isEmpty())
            co_return verdictOf(SmartStatusDiagnosis::NoInternet, boolText(false), boolText(false),
                                QStringLiteral(" iface=none") + pathText, true);
        co_return verdictOf(expiryChoice(policy), unknown, unknown, QStringLiteral(" bypass=off") + pathText, false);
    }

    const std::weak_ptr<int> life = m_state.life;
    // With no kinds listed, all three are tried, so the probes themselves show whether one is
    // usable.
    if (kinds.isEmpty()) kinds = {ProbeInterfaceKind::Wifi, ProbeInterfaceKind::Cellular, ProbeInterfaceKind::Wired};
    ProbeRunner *probes = m_services.probes();
    for (const ProbeInterfaceKind kind : kinds) {
        if (token.isCancelled()) break;
        using Tagged = std::pair<bool, BypassProbeResult>; // (foreign, result)
        auto probe = [probes, policy, kind](bool foreign) -> platform::ChildTask<Tagged> {
            // A coroutine lambda reads its captures from the closure object, not from its own
            // frame, so the closure has to live until the child finishes.
            return [probes, policy, kind, foreign](platform::CancellationToken t) -> QCoro::Task<Tagged> {
                const BypassProbeResult r = co_await probes->bypassProbe(
                    foreign ? policy.probeForeignUrls : policy.probeRuUrls, policy.probeTimeoutMs,
                    policy.probeBypassDns, policy.probeBypassPins, kind, t);
                const Tagged tagged(foreign, r);
                co_return tagged;
            };
        };
        // A child that delivers nothing thus counts as an unavailable interface, not as a dead
        // destination.
        BypassProbeResult ru = BypassProbeResult::IfaceUnavailable;
        BypassProbeResult foreign = BypassProbeResult::IfaceUnavailable;
        QList<platform::ChildTask<Tagged>> pair;
        pair << probe(false) << probe(true);
        co_await platform::runChildren<Tagged>(std::move(pair), token, [&](const Tagged &t) {
            (t.first ? foreign : ru) = t.second;
            return false;
        });
        // Leaves the loop instead of returning; run() discards whatever verdict follows, as it
        // makes the same two checks.
        if (life.expired() || token.isCancelled()) break;
        // Only a kind on which both probes found no interface is passed over. With ru unavailable
        // and foreign dead, the kind still decides, and the result is NoInternet.
        if (ru == BypassProbeResult::IfaceUnavailable && foreign == BypassProbeResult::IfaceUnavailable) continue;
        SmartStatusVerdict v;
        v.ruText = boolText(ru == BypassProbeResult::Alive);
        v.foreignText = boolText(foreign == BypassProbeResult::Alive);
        v.detail = QStringLiteral(" iface=") + word(kind) + pathText;
        v.measured = true;
        // Foreign is tested first, so it outweighs ru: foreign alive means the network works
        // without the tunnel, whatever ru says. Ru alive with foreign dead on Wi-Fi gives
        // Whitelist with " iface=wifi".
        if (foreign == BypassProbeResult::Alive)
            v.diagnosis = expiryChoice(policy);
        else if (ru == BypassProbeResult::Alive)
            v.diagnosis = SmartStatusDiagnosis::Whitelist;
        else
            v.diagnosis = SmartStatusDiagnosis::NoInternet;
        co_return v;
    }
    // Has to precede expiryChoice(), which goes through m_services.
    if (life.expired()) co_return SmartStatusVerdict();
    const QString none = QStringLiteral(" iface=none");
    if (!satisfied)
        co_return verdictOf(SmartStatusDiagnosis::NoInternet, boolText(false), boolText(false),
                            none + QStringLiteral(" path=unsatisfied"), true);
    co_return verdictOf(expiryChoice(policy), unknown, unknown, none + QStringLiteral(" bypass=off"), false);
}

void HealthDiagnosis::publish(const SmartStatusVerdict &verdict, const SmartStatusPolicy &policy)
{
    if (m_state.debug) {
        m_state.debug->forceFailCount = 0;
        m_state.debug->forceInconclusiveCount = 0;
        m_state.debug->probeOverride.reset();
        m_state.debug->tunnelProbeOverride.reset();
    }
    const std::optional<SmartStatusDiagnosis> previous = m_state.lastDiagnosis;
    m_state.lastDiagnosis = verdict.diagnosis;
    m_ctx.setDiagnosis(verdict.diagnosis);
    m_ctx.setHealth(SmartStatusHealth::Problem);
    // The same diagnosis twice running is logged once, though its dialog is offered both times. A
    // first Whitelist over Wi-Fi logs "whitelist ru=true foreign=false iface=wifi".
    if (previous != verdict.diagnosis) {
        m_services.log(SupportLog::Event::VpnDiagnosis, word(verdict.diagnosis) + QStringLiteral(" ru=") +
                                                            verdict.ruText + QStringLiteral(" foreign=") +
                                                            verdict.foreignText + verdict.detail);
        m_services.flushAppOpened();
    }
    m_dialogs.offer(verdict.diagnosis, policy);
}

bool HealthDiagnosis::hasFreshHandshakeProof(const SmartStatusPolicy &policy) const
{
    if (!m_state.lastSeenHs) return false;
    const qint64 age = m_state.lastSeenHs->date.msecsTo(m_services.clock().now());
    // A negative age means the clock now reads earlier than the handshake's date, which proves
    // nothing. The limit is inclusive: with hsProofAgeMs at 1000, an age of 1000 passes and 1001
    // fails.
    if (age < 0 || age > policy.hsProofAgeMs) return false;
    return !m_state.networkChangedAt || m_state.lastSeenHs->date >= m_state.networkChangedAt->date;
}

} // namespace health
