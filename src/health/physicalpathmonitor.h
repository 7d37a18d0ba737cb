#pragma once

#include "health/healthprotocols.h"
#include "platform/clock/clock.h"
#include "platform/physpath/pathwatcher.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QObject>

#include <map>
#include <memory>

namespace health {

// The physical network path underneath the tunnel: the machine's own interfaces with the tunnel's
// virtual links left out. Tells the engine when the path changes (a baseline first, then only real
// changes), which kinds of interface can carry a bypass probe, and finds the interface of a kind.
// Main thread, except interface(), which any task may await.
class PhysicalPathMonitor final : public QObject, public PhysicalPathSource {
    Q_OBJECT
public:
    explicit PhysicalPathMonitor(platform::physpath::PathWatcherFactory *watchers = nullptr, QObject *parent = nullptr);
    ~PhysicalPathMonitor() override;

    PhysicalPath currentSnapshot() const override;
    void setOnChange(std::function<void(const PhysicalPath &)> handler) override { m_onChange = std::move(handler); }
    void start() override;
    void stop() override;
    QList<ProbeInterfaceKind> availableKinds() const override;

    bool isRunning() const { return bool(m_monitor); }

    // The first interface of `kind` in the first path report of a one-off watcher, or in its
    // current path when no report came within max(timeoutMs, 1) ms; none when cancelled.
    static QCoro::Task<std::optional<platform::physpath::NetInterface>>
    interface(ProbeInterfaceKind kind, qint64 timeoutMs, platform::CancellationToken token = {},
              platform::physpath::PathWatcherFactory *watchers = nullptr, platform::Scheduler *scheduler = nullptr);

    static PhysicalPath toPhysicalPath(const platform::physpath::PathInfo &path);
    static platform::physpath::InterfaceType typeOf(ProbeInterfaceKind kind);

private:
    void filter(const PhysicalPath &path);
    platform::physpath::PathInfo currentInfo() const;

    platform::physpath::PathWatcherFactory *m_watchers;
    std::unique_ptr<platform::physpath::PathWatcher> m_monitor;
    std::map<platform::physpath::InterfaceType, std::unique_ptr<platform::physpath::PathWatcher>> m_typeMonitors;
    std::optional<PhysicalPath> m_lastDelivered;
    std::function<void(const PhysicalPath &)> m_onChange;
};

} // namespace health
