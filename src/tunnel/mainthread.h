#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace tunnel {

// Runs `fn` on the thread of `context` (the main thread for the objects here), later, and not at
// all once `context` is gone.
inline void postTo(QObject *context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        context,
        [guard = QPointer<QObject>(context), fn = std::move(fn)] {
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

// The same from another thread: `guard` was taken on the main thread when the work began, so a
// context that is gone meanwhile is never touched.
inline void postTo(const QPointer<QObject> &guard, std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, fn = std::move(fn)] {
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

// Awaits a callback-style operation whose callback runs exactly once, on any thread; the awaiting
// coroutine resumes on the main thread.
template <typename T> struct CallbackAwaiter {
    std::function<void(std::function<void(T)>)> start;
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        auto r = result;
        start([r, h](T value) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [r, h, value = std::move(value)]() mutable {
                    *r = std::move(value);
                    h.resume();
                },
                Qt::QueuedConnection);
        });
    }
    T await_resume() { return std::move(**result); }
};

} // namespace tunnel
