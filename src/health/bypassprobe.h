#pragma once

#include "health/headprobe.h"
#include "health/healthtypes.h"
#include "health/scopedresolver.h"
#include "platform/clock/clock.h"
#include "platform/physpath/pathwatcher.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QMap>
#include <QUrl>

#include <functional>
#include <variant>

namespace health {

// The ways of reaching one target, one job of a probe's stage each.
namespace bypassjob {
// The target's host name, resolved by the system on the interface.
struct ByName {
    BypassTarget target;
};
// The host's address asked of the resolvers over the interface; the first address is tried.
struct ViaResolver {
    BypassTarget target;
    QStringList resolvers;
};
// The listed addresses, one after another.
struct Pinned {
    BypassTarget target;
    QStringList addresses;
};
} // namespace bypassjob

// One job: one target, one way of reaching it.
using BypassJob = std::variant<bypassjob::ByName, bypassjob::ViaResolver, bypassjob::Pinned>;

// Can any of a list of destinations be reached around the tunnel over the physical interface of
// one kind? Every attempt is a bound HEAD probe. With resolvers configured the probe asks them
// over the interface and then tries the pinned addresses; without, it lets the system resolve the
// names. The first target that answers ends the whole probe with `alive`. The whole probe ends
// by `timeoutMs` + 1000 ms after its start.
class BypassProbe {
public:
    using Interface = platform::physpath::NetInterface;
    using InterfaceLookup = std::function<QCoro::Task<std::optional<Interface>>(
        ProbeInterfaceKind kind, qint64 timeoutMs, platform::CancellationToken token)>;
    using Resolve = std::function<QCoro::Task<ScopedResolveResult>(
        QString host, QStringList resolvers, Interface interface, qint64 timeoutMs, platform::CancellationToken token)>;
    using Probe = std::function<QCoro::Task<BypassProbeResult>(QString host, BypassTarget target, Interface interface,
                                                               qint64 timeoutMs, platform::CancellationToken token)>;

    struct Deps {
        InterfaceLookup lookup;                 // PhysicalPathMonitor::interface() when empty
        Resolve resolve;                        // ScopedResolver::scopedResolve() when empty
        Probe probe;                            // HeadProbe::run() when empty
        const platform::Clock *clock = nullptr; // continuous time; shared when null
    };

    using ByName = bypassjob::ByName;
    using ViaResolver = bypassjob::ViaResolver;
    using Pinned = bypassjob::Pinned;
    using Job = BypassJob;

    BypassProbe();
    explicit BypassProbe(Deps deps);

    QCoro::Task<BypassProbeResult> run(QList<QUrl> urls, qint64 timeoutMs, QStringList dns,
                                       QMap<QString, QStringList> pins, ProbeInterfaceKind kind,
                                       platform::CancellationToken token = {}) const;

    // The name-resolution budget of a resolver job: half the limit (1 ms below 4), never more than
    // what is left.
    static qint64 resolveBudget(qint64 remainingMs, qint64 timeoutMs);

private:
    struct StageResult {
        bool alive = false;
        QList<BypassProbeResult> outcomes;
    };
    QCoro::Task<StageResult> runStage(QList<Job> jobs, Interface interface, qint64 timeoutMs,
                                      std::chrono::nanoseconds deadline, platform::CancellationToken token) const;
    QCoro::Task<BypassProbeResult> runJob(Job job, Interface interface, qint64 timeoutMs,
                                          std::chrono::nanoseconds deadline, platform::CancellationToken token) const;
    qint64 remainingMs(std::chrono::nanoseconds deadline) const;

    Deps m_deps;
};

} // namespace health
