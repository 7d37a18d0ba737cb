#pragma once

// Time for tests against a server that trickles its answers: a manual clock that moves `step`
// each `tick` of real time. With the stand-in sending one byte a tick ("trickle_ms"), the client
// sees one byte every `step`, and minutes of patience pass in a fraction of a second. Only what
// the clock measures is asserted, so a loaded machine, which slows the ticks and the bytes alike,
// changes nothing but the real time a test takes.

#include "testing/manualclock.h"

#include <QTimer>

#include <chrono>

class TrickleClock {
public:
    explicit TrickleClock(platform::Duration step, std::chrono::milliseconds tick = std::chrono::milliseconds(20))
        : m_step(step)
    {
        m_timer.setInterval(tick);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_clock.advance(m_step); });
        m_timer.start();
    }
    static constexpr int kTickMs = 20;

    platform::ManualClock &clock() { return m_clock; }
    // Time on the clock since `from` (a reading of continuous()).
    platform::Duration since(std::chrono::nanoseconds from) const
    {
        return std::chrono::duration_cast<platform::Duration>(m_clock.continuous() - from);
    }
    platform::Duration step() const { return m_step; }

private:
    platform::ManualClock m_clock;
    platform::Duration m_step;
    QTimer m_timer;
};
