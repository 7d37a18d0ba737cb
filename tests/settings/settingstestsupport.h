#pragma once

// Small pieces shared by the settings tests.
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "testing/manualclock.h"

#include <QCoreApplication>

inline void settleEvents()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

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
