/*
 * Follows the machine's own network path and turns watcher reports into the engine's records.
 * Starting creates one watcher for the whole physical path, whose reports pass through conversion
 * and a filter to the change handler, and one watcher per interface kind, which is only read when
 * the usable kinds are listed. The interface lookup shares none of this state: it is static and
 * waits on a watcher of its own.
 */
#include "health/physicalpathmonitor.h"

#include "health/boundedwait.h"

namespace health {

using platform::physpath::InterfaceType;
using platform::physpath::NetInterface;
using platform::physpath::PathFilter;
using platform::physpath::PathInfo;
using platform::physpath::PathWatcher;
using platform::physpath::PathWatcherFactory;

namespace {

// The order here is also the order of the list that availableKinds() returns.
constexpr ProbeInterfaceKind kKinds[] = {ProbeInterfaceKind::Wifi, ProbeInterfaceKind::Cellular,
                                         ProbeInterfaceKind::Wired};

std::optional<NetInterface> firstOfType(const PathInfo &path, InterfaceType type)
{
    for (const NetInterface &i : path.interfaces)
        if (i.type == type) return i;
    return std::nullopt;
}

} // namespace

PhysicalPathMonitor::PhysicalPathMonitor(PathWatcherFactory *watchers, QObject *parent)
    : QObject(parent), m_watchers(watchers ? watchers : &PathWatcherFactory::shared())
{
}

PhysicalPathMonitor::~PhysicalPathMonitor() = default;

InterfaceType PhysicalPathMonitor::typeOf(ProbeInterfaceKind kind)
{
    switch (kind) {
    case ProbeInterfaceKind::Wifi:
        return InterfaceType::Wifi;
    case ProbeInterfaceKind::Cellular:
        return InterfaceType::Cellular;
    case ProbeInterfaceKind::Wired:
        return InterfaceType::WiredEthernet;
    }
    return InterfaceType::Other;
}

PhysicalPath PhysicalPathMonitor::toPhysicalPath(const PathInfo &path)
{
    PhysicalPath out;
    switch (path.status) {
    case platform::physpath::PathStatus::Satisfied:
        out.status = PhysicalPathStatus::Satisfied;
        break;
    case platform::physpath::PathStatus::RequiresConnection:
        out.status = PhysicalPathStatus::RequiresConnection;
        break;
    case platform::physpath::PathStatus::Unsatisfied:
        out.status = PhysicalPathStatus::Unsatisfied;
        break;
    }
    for (const NetInterface &i : path.interfaces)
        out.interfaceNames.insert(i.name);
    out.gateways = path.gateways;
    out.isCellular = path.uses(InterfaceType::Cellular);
    out.isExpensive = path.isExpensive;
    out.isConstrained = path.isConstrained;
    out.unsatisfiedReasonRaw = path.unsatisfiedReason;
    return out;
}

void PhysicalPathMonitor::start()
{
    // A repeated start() keeps the running watchers and the baseline already taken.
    if (m_monitor) return;
    m_monitor = m_watchers->create(PathFilter::physical());
    PathWatcher *reporting = m_monitor.get();
    // Connected before the watcher starts, so that the first report, which becomes the baseline,
    // cannot be missed.
    connect(reporting, &PathWatcher::pathUpdated, this, [this, reporting](const PathInfo &path) {
        // Reports of a stopped or replaced watcher are dropped.
        if (m_monitor.get() == reporting) filter(toPhysicalPath(path));
    });
    m_monitor->start();
    for (ProbeInterfaceKind kind : kKinds) {
        auto watcher = m_watchers->create(PathFilter::only(typeOf(kind)));
        watcher->start();
        m_typeMonitors[typeOf(kind)] = std::move(watcher);
    }
}

void PhysicalPathMonitor::stop()
{
    if (m_monitor) m_monitor->cancel();
    m_monitor.reset();
    for (auto &[type, watcher] : m_typeMonitors)
        watcher->cancel();
    m_typeMonitors.clear();
    // Makes the next start() take a new baseline, so a path that changed while stopped is not
    // reported as a change. The handler itself stays set.
    m_lastDelivered.reset();
}

void PhysicalPathMonitor::filter(const PhysicalPath &path)
{
    if (!m_monitor) return;
    // The first report is only stored. If the interface set is reported as en0, en0 and then en1
    // with all else equal, the handler runs once, for en1.
    if (!m_lastDelivered) {
        m_lastDelivered = path;
        return;
    }
    if (path == *m_lastDelivered) return;
    // Stored before the handler runs: if the handler calls stop(), the baseline stays cleared,
    // because nothing is written after the call.
    m_lastDelivered = path;
    if (m_onChange) m_onChange(path);
}

PathInfo PhysicalPathMonitor::currentInfo() const
{
    if (m_monitor) return m_monitor->currentPath();
    // While stopped, the path is read from a watcher made for this one call and not started here.
    return m_watchers->create(PathFilter::physical())->currentPath();
}

PhysicalPath PhysicalPathMonitor::currentSnapshot() const
{
    return toPhysicalPath(currentInfo());
}

QList<ProbeInterfaceKind> PhysicalPathMonitor::availableKinds() const
{
    const PathInfo path = currentInfo();
    QList<ProbeInterfaceKind> kinds;
    for (ProbeInterfaceKind kind : kKinds) {
        const InterfaceType type = typeOf(kind);
        const auto it = m_typeMonitors.find(type);
        const std::optional<PathInfo> typePath =
            it != m_typeMonitors.end() ? std::optional<PathInfo>(it->second->currentPath()) : std::nullopt;
        // The main path alone could miss an idle interface: with Wi-Fi carrying the traffic, a
        // usable cellular link may qualify only through its own watcher. While stopped there are
        // no such watchers, so the main path decides alone and the denial test below finds
        // nothing.
        const bool candidate =
            path.uses(type) || (typePath && typePath->status == platform::physpath::PathStatus::Satisfied);
        if (!candidate) continue;
        // The user has denied the application this kind of interface.
        const bool denied = typePath && typePath->unsatisfiedReason &&
                            (*typePath->unsatisfiedReason == QLatin1String("cellularDenied") ||
                             *typePath->unsatisfiedReason == QLatin1String("wifiDenied"));
        if (!denied) kinds.append(kind);
    }
    return kinds;
}

QCoro::Task<std::optional<NetInterface>> PhysicalPathMonitor::interface(ProbeInterfaceKind kind, qint64 timeoutMs,
                                                                        platform::CancellationToken token,
                                                                        PathWatcherFactory *watchers,
                                                                        platform::Scheduler *scheduler)
{
    PathWatcherFactory &factory = watchers ? *watchers : PathWatcherFactory::shared();
    std::shared_ptr<PathWatcher> watcher = factory.create(PathFilter::physical());
    const InterfaceType type = typeOf(kind);

    BoundedWait<std::optional<NetInterface>> wait;
    wait.token = token;
    wait.timeoutMs = timeoutMs;
    wait.cancelValue = std::nullopt;
    wait.recheckCancellation = false;
    wait.scheduler = scheduler;
    // Cancelling goes through the watcher's own thread, since the wait may end on another one. The
    // inner lambda holds its own strong pointer, which keeps the watcher alive until a queued call
    // has run.
    wait.teardown = [watcher] { QMetaObject::invokeMethod(watcher.get(), [watcher] { watcher->cancel(); }); };
    // A callback that comes after the watcher is gone finds a null pointer and gives no interface,
    // instead of reading a dead object.
    std::weak_ptr<PathWatcher> weak = watcher;
    wait.deadlineValue = [weak, type]() -> std::optional<NetInterface> {
        auto w = weak.lock();
        return w ? firstOfType(w->currentPath(), type) : std::nullopt;
    };
    wait.start = [weak, type](const std::shared_ptr<NWOnceBox<std::optional<NetInterface>>> &box) {
        auto w = weak.lock();
        if (!w) return;
        // The first report ends the wait even when it lists no interface of this type, and the box
        // drops later ones. With the watcher as context object, the slot runs in its thread and is
        // disconnected when it is destroyed.
        QObject::connect(w.get(), &PathWatcher::pathUpdated, w.get(),
                         [box, type](const PathInfo &path) { box->finish(firstOfType(path, type)); });
        w->start();
    };
    const std::optional<NetInterface> found = co_await boundedWait(std::move(wait));
    co_return found;
}

} // namespace health
