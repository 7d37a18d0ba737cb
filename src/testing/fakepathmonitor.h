#pragma once

#include "platform/pathmonitor/pathmonitor.h"

namespace platform {

// Test double: the test sends updates.
class FakePathMonitor final : public PathMonitor {
    Q_OBJECT
public:
    using PathMonitor::PathMonitor;
    void start() override { ++startCount; }
    void send(PathStatus status) { emit pathUpdated(status); }

    int startCount = 0;
};

} // namespace platform
