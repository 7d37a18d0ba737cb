#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace health {

// Turns the racing ends of one wait (the callback that carries the answer, a deadline, the
// cancellation of the waiting task) into one result. The first finish() wins: the waiter is
// resumed exactly once with its value, later values are dropped, and the teardown of the object
// that produced the callbacks runs exactly once.
//
// Held through std::shared_ptr by the waiting task and by every callback, deadline and
// cancellation handler that may finish it. All members may be called from any thread; resuming
// the waiter and running the teardown always happen after the lock is released, so a teardown
// that leads to a further finish() never meets the lock held.
template <typename T> class NWOnceBox {
public:
    // Resumes the waiting task with a value; called at most once per box.
    using Continuation = std::function<void(T)>;
    using CancelAction = std::function<void()>;

    NWOnceBox() = default;
    NWOnceBox(const NWOnceBox &) = delete;
    NWOnceBox &operator=(const NWOnceBox &) = delete;

    // Called once by the waiting task from inside its suspension. A value that arrived before
    // anybody waited is handed over at once, on the calling thread.
    void setContinuation(Continuation continuation)
    {
        std::unique_lock lock(m_lock);
        if (m_pending) {
            T value = std::move(*m_pending);
            m_pending.reset();
            lock.unlock();
            continuation(std::move(value));
            return;
        }
        m_continuation = std::move(continuation);
    }

    void finish(T value)
    {
        std::unique_lock lock(m_lock);
        if (m_finished) return;
        m_finished = true;
        Continuation continuation = std::exchange(m_continuation, nullptr);
        if (!continuation) m_pending = std::move(value);
        CancelAction cancel = std::exchange(m_cancelAction, nullptr);
        lock.unlock();
        if (continuation) continuation(std::move(value));
        if (cancel) cancel();
    }

    // Registers the teardown of the platform object. On a box that has already finished the
    // action runs at once on the calling thread and is not kept.
    void setCancelAction(CancelAction action)
    {
        std::unique_lock lock(m_lock);
        if (!m_finished) {
            m_cancelAction = std::move(action);
            return;
        }
        lock.unlock();
        if (action) action();
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_lock);
        return m_finished;
    }

private:
    mutable std::mutex m_lock;
    Continuation m_continuation;
    std::optional<T> m_pending;
    bool m_finished = false;
    CancelAction m_cancelAction;
};

} // namespace health
