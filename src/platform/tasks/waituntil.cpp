/*
 * Polls a condition from a coroutine: each round looks at cancellation, then the condition, then
 * the deadline, and only then sleeps.
 */
#include "platform/tasks/waituntil.h"

#include <QPointer>

namespace platform {

QCoro::Task<bool> waitUntil(const WaitUntil &wait)
{
    // Tells "no context given" from "context destroyed", as `guard` is null in both.
    const bool guarded = wait.context != nullptr;
    QPointer<QObject> guard(wait.context);
    auto alive = [&] { return (!guarded || guard) && !wait.token.isCancelled(); };
    Clock &clock = wait.clock ? *wait.clock : Clock::shared();
    Scheduler &scheduler = wait.scheduler ? *wait.scheduler : Scheduler::shared();
    const auto deadline = clock.continuous() + std::chrono::duration_cast<std::chrono::nanoseconds>(wait.timeout);
    while (alive()) {
        if (wait.condition()) co_return true;
        // Tested after the condition, so a zero timeout still gets one check.
        if (clock.continuous() >= deadline) co_return false;
        co_await sleepFor(wait.poll, wait.token, scheduler);
    }
    co_return false;
}

} // namespace platform
