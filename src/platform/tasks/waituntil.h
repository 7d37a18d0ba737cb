#pragma once

#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace platform {

// The one poll loop: checks `condition` at once and then every `poll` until it holds or
// `timeout` has passed on `clock`'s continuous time. Returns whether it held at the last check.
// Ends early with false when `context` is destroyed (the condition is never called after that)
// or `token` is cancelled. Each round sleeps its full `poll`, so the loop cannot spin.
struct WaitUntil {
    std::function<bool()> condition;
    Duration timeout{0};
    Duration poll{100};
    QObject *context = nullptr; // none: nothing ends the wait early but the token
    CancellationToken token;
    Clock *clock = nullptr;         // the shared clock when null
    Scheduler *scheduler = nullptr; // the shared scheduler when null
};

// `wait` must outlive the task: keep it in a named local of the awaiting coroutine (g++ 12 destroys
// some temporaries of a co_await expression twice).
QCoro::Task<bool> waitUntil(const WaitUntil &wait);

} // namespace platform
