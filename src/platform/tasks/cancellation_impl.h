#pragma once

// Template bodies of cancellation.h.

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace platform {

namespace detail {

// Resumes the awaiting coroutine on the first of: the timer firing or the token cancelling.
// Returns true when the timer fired. State is shared with the callbacks so a late one finds it.
struct RaceAwaiter {
    Scheduler &scheduler;
    Duration delay;
    CancellationToken token;

    struct State {
        bool done = false;
        bool timedOut = false;
        Scheduler::TimerId timer = 0;
        CancelRegistration registration;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> h)
    {
        auto s = state;
        Scheduler *sch = &scheduler;
        s->timer = scheduler.schedule(delay, [s, h] {
            if (s->done) return;
            s->done = true;
            s->timedOut = true;
            s->registration.reset();
            h.resume();
        });
        s->registration = token.onCancel([s, sch, h] {
            auto finish = [s, sch, h] {
                if (s->done) return;
                s->done = true;
                sch->cancel(s->timer);
                h.resume();
            };
            // Resume on the thread that owns the awaiting task (the main thread): at once when
            // cancel() runs there, through its event loop when it runs elsewhere.
            auto *app = QCoreApplication::instance();
            if (!app || QThread::currentThread() == app->thread())
                finish();
            else
                QMetaObject::invokeMethod(app, finish, Qt::QueuedConnection);
        });
    }
    bool await_resume() const noexcept { return state->timedOut; }
};

} // namespace detail

template <typename T>
QCoro::Task<std::optional<T>> withTimeout(std::function<QCoro::Task<T>(CancellationToken)> task, Duration timeout,
                                          Scheduler &scheduler)
{
    CancellationSource source;
    auto finished = std::make_shared<bool>(false);
    auto result = std::make_shared<std::optional<T>>();
    auto timedOut = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    CancellationSource wake;
    // Run the task; when it finishes, with a value or an exception, it wakes the waiter below.
    auto runner = [](std::function<QCoro::Task<T>(CancellationToken)> fn, CancellationToken tok,
                     std::shared_ptr<std::optional<T>> out, std::shared_ptr<std::exception_ptr> error,
                     std::shared_ptr<bool> fin, CancellationSource w) -> QCoro::Task<> {
        try {
            T value = co_await fn(tok);
            *out = std::move(value);
        } catch (...) {
            *error = std::current_exception();
        }
        *fin = true;
        w.cancel();
    };
    runner(std::move(task), source.token(), result, failure, finished, wake);
    if (!*finished) {
        // Named awaiters throughout: g++ 12 may destroy a temporary awaiter twice.
        detail::RaceAwaiter race{scheduler, timeout, wake.token()};
        const bool expired = co_await race;
        if (expired && !*finished) {
            *timedOut = true;
            source.cancel();
            while (!*finished) {
                detail::RaceAwaiter drain{scheduler, Duration(3'600'000), wake.token()};
                co_await drain;
            }
        }
    }
    if (*timedOut) co_return std::nullopt;
    if (*failure) std::rethrow_exception(*failure);
    co_return std::move(*result);
}

} // namespace platform
