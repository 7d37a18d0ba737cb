/*
 * Creates watchers whose starting path, if `initialPath` is set, is in place before the caller
 * receives them.
 */
#include "testing/fakepathwatcher.h"

namespace platform::physpath {

std::unique_ptr<PathWatcher> FakePathWatcherFactory::create(PathFilter filter)
{
    auto watcher = std::make_unique<FakePathWatcher>(filter);
    if (initialPath) watcher->current = initialPath(filter);
    made.append(watcher.get());
    return watcher;
}

} // namespace platform::physpath
