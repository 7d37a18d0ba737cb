#pragma once

#include "platform/physpath/pathwatcher.h"

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

namespace platform::physpath {

// Test double: every watcher it made reports what the test sets.
class FakePathWatcher final : public PathWatcher {
    Q_OBJECT
public:
    explicit FakePathWatcher(PathFilter filter) : filter(filter) {}
    void start() override { ++startCount; }
    void cancel() override { ++cancelCount; }
    PathInfo currentPath() const override { return current; }
    // Sets the current path and reports it.
    void send(const PathInfo &path)
    {
        current = path;
        emit pathUpdated(path);
    }

    const PathFilter filter;
    PathInfo current;
    int startCount = 0;
    int cancelCount = 0;
};

class FakePathWatcherFactory final : public PathWatcherFactory {
public:
    std::unique_ptr<PathWatcher> create(PathFilter filter) override;
    // Watchers made so far (owned by whoever asked for them; null once destroyed).
    QList<QPointer<FakePathWatcher>> made;
    // The current path a new watcher starts with, per filter.
    std::function<PathInfo(PathFilter)> initialPath;
};

} // namespace platform::physpath
