#pragma once

#include <QDateTime>
#include <QTimeZone>

class QTimer;

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace platform {

using Duration = std::chrono::milliseconds;

// Wall and continuous time. The continuous clock keeps counting while the machine sleeps
// (CLOCK_BOOTTIME); use it for intervals that must include suspend.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual std::chrono::nanoseconds continuous() const = 0;

    qint64 nowSecs() const { return now().toSecsSinceEpoch(); }
    double nowSecsF() const { return double(now().toMSecsSinceEpoch()) / 1000.0; }

    // The process-wide clock: the system one unless a test installed another.
    static Clock &shared();
    static void setShared(Clock *clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    std::chrono::nanoseconds continuous() const override;
};

// Runs callbacks after a delay on the main thread. Timers are identified by a positive id.
class Scheduler {
public:
    using TimerId = std::uint64_t;
    virtual ~Scheduler() = default;
    virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    static Scheduler &shared();
    static void setShared(Scheduler *scheduler);
};

class QtScheduler final : public Scheduler {
public:
    ~QtScheduler() override;
    TimerId schedule(Duration delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    struct Entry {
        QTimer *timer;
        std::function<void()> fn;
    };
    std::map<TimerId, Entry> m_timers;
    TimerId m_next = 1;
};

} // namespace platform
