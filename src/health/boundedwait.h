#pragma once

#include "health/nwoncebox.h"
#include "platform/clock/clock.h"
#include "platform/tasks/callbackawaiter.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace health {

// The delay of a wait's deadline: `timeoutMs`, but never less than 1 ms, so a zero or negative
// limit still gives the answer a chance and never ends the wait at once.
platform::Duration deadlineDelay(qint64 timeoutMs);

// One wait for a platform object's callbacks (a connection, a path monitor, a reply from the
// tunnel), bounded by a deadline and by the waiting task's cancellation. The caller creates the
// object; the wait then runs these steps:
//  - registers `teardown` with the box;
//  - returns `cancelValue` at once when `token` is already cancelled (nothing is started and the
//    teardown does not run: the object is simply released);
//  - makes a cancellation of `token` finish the box with `cancelValue`, on the cancelling thread;
//  - suspends and hands its continuation to the box;
//  - with `recheckCancellation`, finishes with `cancelValue` when the token was cancelled in the
//    meantime, and starts nothing;
//  - otherwise calls `start` with the box (install the callbacks that call finish(), start the
//    object) and schedules `deadlineValue()` on `scheduler` after deadlineDelay(timeoutMs)
//    (without a `deadlineValue`, the deadline ends the wait with `cancelValue`);
//  - resumes on its own thread with the first value that reached the box.
// The deadline is not withdrawn when another end wins: it fires later and finds the box done.
template <typename T> struct BoundedWait {
    platform::CancellationToken token;
    qint64 timeoutMs = 0;
    T cancelValue;
    std::function<T()> deadlineValue;
    std::function<void()> teardown;
    std::function<void(const std::shared_ptr<NWOnceBox<T>> &)> start;
    bool recheckCancellation = true;
    platform::Scheduler *scheduler = nullptr; // the shared scheduler when null
};

template <typename T> QCoro::Task<T> boundedWait(BoundedWait<T> wait);

template <typename T> QCoro::Task<T> boundedWait(BoundedWait<T> wait)
{
    auto box = std::make_shared<NWOnceBox<T>>();
    if (wait.teardown) box->setCancelAction(wait.teardown);
    if (wait.token.isCancelled()) co_return wait.cancelValue;
    platform::CancelRegistration onCancel =
        wait.token.onCancel([box, value = wait.cancelValue] { box->finish(value); });
    platform::Scheduler &scheduler = wait.scheduler ? *wait.scheduler : platform::Scheduler::shared();

    auto startWait = [&wait, &box, &scheduler] {
        if (wait.recheckCancellation && wait.token.isCancelled()) {
            box->finish(wait.cancelValue);
            return;
        }
        // A box finished before the hand-over has already run its teardown: starting the object
        // now would leave it running with nobody to stop it.
        if (box->isFinished()) return;
        if (wait.start) wait.start(box);
        scheduler.schedule(deadlineDelay(wait.timeoutMs),
                           [box, value = wait.deadlineValue, fallback = wait.cancelValue] {
                               if (!box->isFinished()) box->finish(value ? value() : fallback);
                           });
    };
    // The box resumes the task through the one callback bridge, always on the task's own thread.
    // A value that reached the box before the hand-over ends the suspension at once and starts
    // nothing. A named awaiter: g++ 12 can destroy the temporaries of a co_await expression twice.
    platform::CallbackAwaiter<T> awaiter{[&box, &startWait](std::function<void(T)> done) {
        box->setContinuation(std::move(done));
        startWait();
    }};
    T result = co_await awaiter;
    onCancel.reset();
    co_return result;
}

} // namespace health
