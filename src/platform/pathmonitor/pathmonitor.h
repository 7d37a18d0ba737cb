#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <optional>

namespace platform {

// Whether the system has a usable network path. `requiresConnection` is a path that exists but
// must be brought up first; callers count it as no path.
enum class PathStatus { Satisfied, Unsatisfied, RequiresConnection };

// Watches the system's network paths over all interfaces. After start() it reports the current
// status once it is known and again whenever it changes (a change of interface that keeps the
// status may be reported as well). Updates arrive on the thread the monitor lives in.
class PathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;

signals:
    void pathUpdated(platform::PathStatus status);
};

// The system's view of reachability through Qt's network information backends (NetworkManager
// or GLib's network monitor). With no backend available it reports nothing.
class SystemPathMonitor final : public PathMonitor {
    Q_OBJECT
public:
    using PathMonitor::PathMonitor;
    void start() override;

    // The status a reachability of the backend stands for; none when it cannot tell.
    static std::optional<PathStatus> statusOf(QNetworkInformation::Reachability reachability);

private:
    bool m_started = false;
};

} // namespace platform
