/*
 * Lets a test start a coroutine without blocking on it: a private waiter coroutine awaits the task
 * and records completion in shared state, which done() reads while settleEvents() turns the loop.
 */
#pragma once

// Runs a task from a test body and lets the test look at it between turns of the event loop.
#include <QCoreApplication>
#include <QCoroTask>

#include <memory>
#include <optional>

inline void settleEvents()
{
    // Handling one event may post another, so a single pass could stop midway through a chain.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

template <typename T> class RunningTask {
public:
    explicit RunningTask(QCoro::Task<T> task) : m_state(std::make_shared<std::optional<T>>())
    {
        m_waiter = wait(std::move(task), m_state);
    }
    bool done() const { return m_state->has_value(); }
    // Call only once done() is true; dereferencing an empty optional is undefined.
    const T &value() const { return **m_state; }

private:
    static QCoro::Task<> wait(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> state)
    {
        T value = co_await std::move(task);
        state->emplace(std::move(value));
    }
    // Shared with the waiter, which is static and so never reaches through this.
    std::shared_ptr<std::optional<T>> m_state;
    QCoro::Task<> m_waiter;
};

class RunningVoidTask {
public:
    explicit RunningVoidTask(QCoro::Task<> task) : m_done(std::make_shared<bool>(false))
    {
        m_waiter = wait(std::move(task), m_done);
    }
    bool done() const { return *m_done; }

private:
    static QCoro::Task<> wait(QCoro::Task<> task, std::shared_ptr<bool> done)
    {
        co_await std::move(task);
        *done = true;
    }
    std::shared_ptr<bool> m_done;
    QCoro::Task<> m_waiter;
};
