#pragma once

#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QList>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

namespace platform {

template <typename T> using ChildTask = std::function<QCoro::Task<T>(CancellationToken)>;

// Runs every child at once, each with a token that `parent` and the group cancel. Results reach
// `onResult` in the order the children finish. When `onResult` returns true the group stops: the
// remaining children are cancelled and their results are not handed on. Either way the call
// returns only after every child has ended, so no child outlives it. Main thread.
template <typename T>
QCoro::Task<> runChildren(QList<ChildTask<T>> children, CancellationToken parent,
                          std::function<bool(const T &)> onResult);

namespace detail {

template <typename T> struct GroupState {
    int running = 0;
    std::deque<T> finished;
    std::coroutine_handle<> waiter;
};

template <typename T> struct NextResult {
    std::shared_ptr<GroupState<T>> state;
    bool await_ready() const noexcept { return !state->finished.empty() || state->running == 0; }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
    void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<> runChild(ChildTask<T> child, CancellationToken token, std::shared_ptr<GroupState<T>> state)
{
    T value = co_await child(token);
    state->finished.push_back(std::move(value));
    --state->running;
    if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
}

} // namespace detail

template <typename T>
QCoro::Task<> runChildren(QList<ChildTask<T>> children, CancellationToken parent,
                          std::function<bool(const T &)> onResult)
{
    CancellationSource group;
    CancelRegistration forward = parent.onCancel([group]() mutable { group.cancel(); });
    auto state = std::make_shared<detail::GroupState<T>>();
    state->running = int(children.size());
    for (auto &child : children)
        detail::runChild<T>(std::move(child), group.token(), state);
    bool stopped = false;
    for (;;) {
        while (!state->finished.empty()) {
            T value = std::move(state->finished.front());
            state->finished.pop_front();
            if (!stopped && onResult(value)) {
                stopped = true;
                group.cancel();
            }
        }
        if (state->running == 0) break;
        // A named awaiter: g++ 12 can destroy the temporaries of a co_await expression twice.
        detail::NextResult<T> next{state};
        co_await next;
    }
}

} // namespace platform
