#pragma once

// Small pieces shared by the settings tests.
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "testing/manualclock.h"

// settleEvents(): the queued work run, as the tunnel tests do.
#include "../tunnel/runningtask.h"

#include <QCoreApplication>

// Advances the manual clock in small steps, letting queued tasks start between them.
inline void advance(platform::ManualClock &clock, int ms, int stepMs = 50)
{
    settleEvents();
    while (ms > 0) {
        const int step = std::min(ms, stepMs);
        clock.advance(platform::Duration(step));
        settleEvents();
        ms -= step;
    }
}
