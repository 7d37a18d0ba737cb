#pragma once

#include <QString>

#include <cstdint>

namespace platform {

// Work the user is waiting for, announced to the system so that it is not deferred. The desktop
// has nothing to tell: the shared implementation only writes a line to the process log.
class ProcessActivities {
public:
    using Id = std::uint64_t;
    virtual ~ProcessActivities() = default;
    virtual Id begin(const QString &reason) = 0;
    virtual void end(Id id) = 0;

    static ProcessActivities &shared();
};

class LoggingProcessActivities final : public ProcessActivities {
public:
    Id begin(const QString &reason) override;
    void end(Id id) override;

private:
    Id m_next = 1;
};

} // namespace platform
