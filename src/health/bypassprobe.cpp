/*
 * Decides whether one of several URLs answers over a physical interface, with jobs that share one
 * deadline. run() turns the URLs into targets, looks up the interface and groups the jobs into
 * stages; runStage() runs the jobs of a stage as child tasks, and runJob() reaches one target in
 * its own way and gives one outcome. Stages follow one another and an Alive ends the run, so
 * pinned addresses are tried only after the resolver stage brought no Alive. Otherwise verdict()
 * merges the collected outcomes.
 */
#include "health/bypassprobe.h"

#include "health/physicalpathmonitor.h"
#include "health/smartstatuspolicy.h"
#include "platform/tasks/taskgroup.h"

#include <QHostAddress>

#include <chrono>

namespace health {

namespace {

constexpr qint64 kLookupTimeoutMs = 1000;
// The slack equals the lookup's limit, so a lookup that uses its full 1000 ms still leaves the
// jobs about the caller's whole timeoutMs.
constexpr qint64 kDeadlineSlackMs = 1000;

bool isIPv4Address(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

// IfaceUnavailable needs every outcome to agree: one Dead beside it gives Dead. The empty list has
// to be handled first, because all_of is true for no elements and would blame the interface when
// no job ran.
BypassProbeResult verdict(const QList<BypassProbeResult> &outcomes)
{
    if (outcomes.isEmpty()) return BypassProbeResult::Dead;
    if (outcomes.contains(BypassProbeResult::Alive)) return BypassProbeResult::Alive;
    if (std::all_of(outcomes.begin(), outcomes.end(),
                    [](BypassProbeResult r) { return r == BypassProbeResult::IfaceUnavailable; }))
        return BypassProbeResult::IfaceUnavailable;
    return BypassProbeResult::Dead;
}

} // namespace

BypassProbe::BypassProbe() : BypassProbe(Deps{}) {}

// Fills each empty dependency, so the job code calls all three without a check. The default
// lambdas capture nothing and keep their resolver or probe as a local of the coroutine, which
// keeps it alive until the awaited call is done.
BypassProbe::BypassProbe(Deps deps) : m_deps(std::move(deps))
{
    if (!m_deps.lookup)
        m_deps.lookup = [](ProbeInterfaceKind kind, qint64 timeoutMs, platform::CancellationToken token) {
            return PhysicalPathMonitor::interface(kind, timeoutMs, token);
        };
    if (!m_deps.resolve)
        m_deps.resolve = [](QString host, QStringList resolvers, Interface interface, qint64 timeoutMs,
                            platform::CancellationToken token) -> QCoro::Task<ScopedResolveResult> {
            ScopedResolver resolver;
            const ScopedResolveResult result =
                co_await resolver.scopedResolve(host, resolvers, interface, timeoutMs, token);
            co_return result;
        };
    if (!m_deps.probe)
        m_deps.probe = [](QString host, BypassTarget target, Interface interface, qint64 timeoutMs,
                          platform::CancellationToken token) -> QCoro::Task<BypassProbeResult> {
            HeadProbe probe;
            const BypassProbeResult result = co_await probe.run(host, target, interface, timeoutMs, token);
            co_return result;
        };
}

qint64 BypassProbe::remainingMs(std::chrono::nanoseconds deadline) const
{
    const platform::Clock &clock = m_deps.clock ? *m_deps.clock : platform::Clock::shared();
    // The cast cuts towards zero: with 0.9 ms left this gives 0, which the callers treat as no
    // time left. Past the deadline the value can be negative.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.continuous()).count();
}

qint64 BypassProbe::resolveBudget(qint64 remainingMs, qint64 timeoutMs)
{
    if (remainingMs <= 0) return 0;
    // With a limit of 3000 and 3600 ms left the lookup gets 1500, and with 900 left it gets 900.
    // The floor matters for a limit of 1, where the division would give 0 and the job would end
    // before asking.
    const qint64 half = timeoutMs < 4 ? 1 : timeoutMs / 2;
    return std::min(remainingMs, half);
}

QCoro::Task<BypassProbeResult> BypassProbe::run(QList<QUrl> urls, qint64 timeoutMs, QStringList dns,
                                                QMap<QString, QStringList> pins, ProbeInterfaceKind kind,
                                                platform::CancellationToken token) const
{
    QList<BypassTarget> targets;
    for (const QUrl &url : urls)
        if (auto target = BypassTarget::fromUrl(url)) targets.append(*target);
    if (targets.isEmpty() || timeoutMs < 1) co_return BypassProbeResult::Dead;

    const platform::Clock &clock = m_deps.clock ? *m_deps.clock : platform::Clock::shared();
    // Set before the interface lookup, which spends part of the slack.
    const auto deadline = clock.continuous() + std::chrono::milliseconds(timeoutMs + kDeadlineSlackMs);
    const std::optional<Interface> interface = co_await m_deps.lookup(kind, kLookupTimeoutMs, token);
    if (!interface) co_return BypassProbeResult::IfaceUnavailable;

    QList<BypassProbeResult> outcomes;
    QList<QList<Job>> stages;
    if (dns.isEmpty()) {
        QList<Job> byName;
        for (const BypassTarget &target : targets)
            byName.append(ByName{target});
        stages.append(byName);
    } else {
        QStringList resolvers;
        // The branch was chosen by the unfiltered `dns`: a list with only invalid entries still
        // leads here, with no resolvers, and does not fall back to resolution by name.
        for (const QString &entry : dns)
            if (SmartStatusPolicy::isValidIPv4(entry)) resolvers.append(entry);
        QList<Job> viaResolver;
        QList<Job> pinned;
        for (const BypassTarget &target : targets) {
            viaResolver.append(ViaResolver{target, resolvers});
            QStringList addresses;
            // BypassTarget::fromUrl() lower-cases the host, so a pin is found only under a
            // lower-case key. A target with no valid pin gets no pinned job.
            for (const QString &address : pins.value(target.host))
                if (SmartStatusPolicy::isValidIPv4(address)) addresses.append(address);
            if (!addresses.isEmpty()) pinned.append(Pinned{target, addresses});
        }
        stages = {viaResolver, pinned};
    }
    for (const QList<Job> &jobs : stages) {
        // A stage skipped for lack of time adds no outcome, so the verdict then rests on the
        // stages that did run.
        if (jobs.isEmpty() || remainingMs(deadline) < 1) continue;
        const StageResult stage = co_await runStage(jobs, *interface, timeoutMs, deadline, token);
        if (stage.alive) co_return BypassProbeResult::Alive;
        outcomes.append(stage.outcomes);
    }
    co_return verdict(outcomes);
}

QCoro::Task<BypassProbe::StageResult> BypassProbe::runStage(QList<Job> jobs, Interface interface, qint64 timeoutMs,
                                                            std::chrono::nanoseconds deadline,
                                                            platform::CancellationToken token) const
{
    QList<platform::ChildTask<BypassProbeResult>> children;
    for (const Job &job : jobs)
        children.append([this, job, interface, timeoutMs, deadline](platform::CancellationToken child) {
            return runJob(job, interface, timeoutMs, deadline, child);
        });
    StageResult stage;
    // The callback writes into `stage`, which stays in this coroutine's frame while the children
    // are awaited. It returns true just for Alive, the one result that makes the others pointless.
    co_await platform::runChildren<BypassProbeResult>(children, token, [&stage](const BypassProbeResult &result) {
        stage.outcomes.append(result);
        stage.alive = result == BypassProbeResult::Alive;
        return stage.alive;
    });
    co_return stage;
}

QCoro::Task<BypassProbeResult> BypassProbe::runJob(Job job, Interface interface, qint64 timeoutMs,
                                                   std::chrono::nanoseconds deadline,
                                                   platform::CancellationToken token) const
{
    // Recomputed before each probe, since earlier steps spend the same deadline. With timeoutMs
    // 3000 and 3600 ms left, a lookup of 1500 leaves 2100, so the probe gets 2100; without that
    // lookup it would get the cap of 3000.
    auto budget = [&] { return std::min(std::max<qint64>(remainingMs(deadline), 0), timeoutMs); };

    if (const auto *byName = std::get_if<ByName>(&job)) {
        const qint64 limit = budget();
        if (limit < 1) co_return BypassProbeResult::Dead;
        const BypassProbeResult result =
            co_await m_deps.probe(byName->target.host, byName->target, interface, limit, token);
        co_return result;
    }
    if (const auto *via = std::get_if<ViaResolver>(&job)) {
        const qint64 resolveLimit = resolveBudget(remainingMs(deadline), timeoutMs);
        if (resolveLimit < 1) co_return BypassProbeResult::Dead;
        const ScopedResolveResult resolved =
            co_await m_deps.resolve(via->target.host, via->resolvers, interface, resolveLimit, token);
        if (resolved.kind == ScopedResolveResult::Kind::IfaceUnavailable) co_return BypassProbeResult::IfaceUnavailable;
        if (resolved.kind != ScopedResolveResult::Kind::Addresses || resolved.addresses.isEmpty())
            co_return BypassProbeResult::Dead;
        const QString address = resolved.addresses.first();
        if (!isIPv4Address(address)) co_return BypassProbeResult::Dead;
        const qint64 limit = budget();
        if (limit < 1) co_return BypassProbeResult::Dead;
        const BypassProbeResult result = co_await m_deps.probe(address, via->target, interface, limit, token);
        co_return result;
    }
    const auto &pinned = std::get<Pinned>(job);
    for (const QString &address : pinned.addresses) {
        if (!isIPv4Address(address)) continue;
        const qint64 limit = budget();
        if (limit < 1 || token.isCancelled()) co_return BypassProbeResult::Dead;
        const BypassProbeResult result = co_await m_deps.probe(address, pinned.target, interface, limit, token);
        // Only Dead moves on to the next address. IfaceUnavailable ends the job as Alive does,
        // because the other addresses would go over the same interface.
        if (result != BypassProbeResult::Dead) co_return result;
    }
    co_return BypassProbeResult::Dead;
}

} // namespace health
