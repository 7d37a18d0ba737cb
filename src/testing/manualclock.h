#pragma once

#include "platform/clock/clock.h"

#include <QDateTime>
#include <chrono>
#include <functional>
#include <map>

namespace platform {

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
