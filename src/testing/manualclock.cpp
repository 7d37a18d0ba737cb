/*
 * Drives timers by hand: pending callbacks sit in a map ordered by due time and then ID, and
 * advance() walks them up to its target while wall and continuous time move together.
 */
#include "testing/manualclock.h"

namespace platform {

ManualClock::ManualClock(QDateTime start) : m_wall(std::move(start)) {}

QDateTime ManualClock::now() const
{
    return m_wall;
}

Scheduler::TimerId ManualClock::schedule(Duration delay, std::function<void()> fn)
{
    const TimerId id = m_next++;
    const auto due =
        m_continuous + std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(delay, Duration::zero()));
    m_pending.emplace(Key{due, id}, std::move(fn));
    return id;
}

void ManualClock::cancel(TimerId id)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->first.id == id) {
            m_pending.erase(it);
            return;
        }
    }
}

void ManualClock::advance(Duration by)
{
    const auto target = m_continuous + std::chrono::duration_cast<std::chrono::nanoseconds>(by);
    while (!m_pending.empty() && m_pending.begin()->first.due <= target) {
        // Taken out before it runs, with the clock first set to its due time, so the callback may
        // schedule or cancel timers; one it schedules within the target still fires in this same
        // call.
        auto node = m_pending.extract(m_pending.begin());
        const auto step = node.key().due - m_continuous;
        m_continuous = node.key().due;
        m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
        node.mapped()();
    }
    const auto rest = target - m_continuous;
    m_continuous = target;
    m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count());
}

} // namespace platform
