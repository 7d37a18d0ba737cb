#pragma once

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// The one bridge from a completion-callback call to an awaitable. `start` receives the completion
// and begins the operation. The completion may be called on any thread; the first call counts and
// later ones are ignored. The awaiting coroutine always resumes on its own thread: at once when
// the completion runs on that thread while `start` is still running, else on a later turn of that
// thread's event loop, never on the completion's thread.
// Await a named local (g++ 12 may destroy a temporary awaiter twice):
//     CallbackAwaiter<bool> saved{[&](auto done) { store.save(item, done); }};
//     const bool ok = co_await saved;
template <typename T> struct CallbackAwaiter {
    using Completion = std::function<void(T)>;

    struct State {
        std::atomic<bool> completed{false};
        std::optional<T> value;
        QThread *thread = nullptr;
        std::coroutine_handle<> handle;
        bool suspending = false;
        bool deliveredInline = false;
    };

    std::function<void(Completion)> start;
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        auto s = state;
        s->thread = QThread::currentThread();
        s->handle = handle;
        s->suspending = true;
        start([s](T value) {
            if (s->completed.exchange(true)) return;
            s->value = std::move(value);
            if (QThread::currentThread() == s->thread && s->suspending) {
                s->deliveredInline = true;
                return;
            }
            QMetaObject::invokeMethod(
                QAbstractEventDispatcher::instance(s->thread), [s] { s->handle.resume(); }, Qt::QueuedConnection);
        });
        s->suspending = false;
        return !s->deliveredInline;
    }

    T await_resume() { return std::move(*state->value); }
};

} // namespace platform
