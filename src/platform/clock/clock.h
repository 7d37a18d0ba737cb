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

// Test double for both: time stands still until advance() moves it, firing due callbacks in
// order of their due time (and of scheduling for equal times).
class ManualClock final : public Clock, public Scheduler {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));

    QDateTime now() const override;
    std::chrono::nanoseconds continuous() const override { return m_continuous; }
    TimerId schedule(Duration delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    void advance(Duration by);
    // Moves wall time only, as when the user changes the system clock.
    void setWallTime(const QDateTime &time) { m_wall = time; }
    std::size_t pendingTimers() const { return m_pending.size(); }

private:
    QDateTime m_wall;
    std::chrono::nanoseconds m_continuous{std::chrono::hours(1)};
    struct Key {
        std::chrono::nanoseconds due;
        TimerId id;
        bool operator<(const Key &o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    std::map<Key, std::function<void()>> m_pending;
    TimerId m_next = 1;
};

} // namespace platform
