#pragma once

#include "platform/clock/clock.h"

#include <functional>
#include <memory>
#include <vector>

namespace onboarding {

// The timed steps of one run of a page demo: each wait is a timer on the scheduler, and a new
// run (or the demo going away) cancels the pending ones, so a cancelled wait ends the run
// without any further change. Main thread.
class DemoScript {
public:
    explicit DemoScript(platform::Scheduler *scheduler)
        : m_scheduler(scheduler ? scheduler : &platform::Scheduler::shared())
    {
    }
    ~DemoScript() { cancel(); }
    DemoScript(const DemoScript &) = delete;
    DemoScript &operator=(const DemoScript &) = delete;

    // Runs `step` after `delay` unless the script is cancelled first.
    void after(platform::Duration delay, std::function<void()> step)
    {
        auto shared = std::make_shared<platform::Scheduler::TimerId>(0);
        *shared = m_scheduler->schedule(delay, [this, shared, step = std::move(step)] {
            std::erase(m_timers, *shared);
            step();
        });
        m_timers.push_back(*shared);
    }
    void cancel()
    {
        for (auto id : m_timers)
            m_scheduler->cancel(id);
        m_timers.clear();
    }

private:
    platform::Scheduler *m_scheduler;
    std::vector<platform::Scheduler::TimerId> m_timers;
};

} // namespace onboarding
