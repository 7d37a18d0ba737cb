#pragma once

#include "platform/clock/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace detail {
struct CancelState;
}

// A registration made with CancellationToken::onCancel(); the callback is removed when this is
// destroyed or reset, so an owner that goes away is never called back.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(std::weak_ptr<detail::CancelState> state, std::uint64_t id) : m_state(std::move(state)), m_id(id)
    {
    }
    CancelRegistration(CancelRegistration &&o) noexcept { *this = std::move(o); }
    CancelRegistration &operator=(CancelRegistration &&o) noexcept;
    CancelRegistration(const CancelRegistration &) = delete;
    CancelRegistration &operator=(const CancelRegistration &) = delete;
    ~CancelRegistration() { reset(); }
    void reset();

private:
    std::weak_ptr<detail::CancelState> m_state;
    std::uint64_t m_id = 0;
};

// The reading side: tasks check it or register a callback. A default token is never cancelled.
// Thread-safe; callbacks run on the thread that cancels.
class CancellationToken {
public:
    CancellationToken() = default;
    bool isCancelled() const;
    // Runs `fn` once when cancelled (at once, when already cancelled).
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancelState> s) : m_state(std::move(s)) {}
    std::shared_ptr<detail::CancelState> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    CancellationToken token() const { return CancellationToken(m_state); }
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancelState> m_state;
};

// Awaits `delay` on `scheduler`. Returns false (at once) when the token is or becomes cancelled.
QCoro::Task<bool> sleepFor(Duration delay, CancellationToken token = {}, Scheduler &scheduler = Scheduler::shared());

// Starts `fn` as a task queued on the main thread: it begins on a later turn of the event loop,
// never inside the caller. When `context` is destroyed before then, the task does not start.
// `fn` is kept alive until the task finishes, so it may be a capturing coroutine lambda.
// An exception that ends the task is logged with `name` (the context's class name when none).
void startTask(QObject *context, std::function<QCoro::Task<>()> fn, const char *name = nullptr);

// Awaits `task` or `timeout`, whichever ends first. On time-out the task's token is cancelled and
// the helper still waits for the task to finish, so nothing it owns outlives the call.
// Returns the task's value, or std::nullopt on time-out. An exception the task ends with in time
// reaches the caller; one it ends with after the time-out is dropped.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(std::function<QCoro::Task<T>(CancellationToken)> task, Duration timeout,
                                          Scheduler &scheduler = Scheduler::shared());

} // namespace platform

#include "platform/tasks/cancellation_impl.h"
