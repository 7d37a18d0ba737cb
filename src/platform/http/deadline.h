#pragma once

#include "platform/clock/clock.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace platform::http {

// A wait limit on the scheduler that can be started over; it ends with its owner.
class Deadline {
public:
    Deadline(Scheduler &scheduler, std::function<void()> onExpiry)
        : m_scheduler(scheduler), m_onExpiry(std::move(onExpiry))
    {
    }
    ~Deadline() { stop(); }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    void start(Duration limit)
    {
        stop();
        m_id = m_scheduler.schedule(std::max(limit, Duration(0)), [this] {
            m_id = 0;
            m_onExpiry();
        });
    }
    void stop()
    {
        if (m_id) m_scheduler.cancel(std::exchange(m_id, 0));
    }
    // Started and neither stopped nor expired since.
    bool running() const { return m_id != 0; }

private:
    Scheduler &m_scheduler;
    std::function<void()> m_onExpiry;
    Scheduler::TimerId m_id = 0;
};

} // namespace platform::http
