#pragma once

#include "platform/tasks/callbackawaiter.h"

#include <QCoreApplication>
#include <QPointer>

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

// Completion-callback calls are awaited through the one bridge.
using platform::CallbackAwaiter;

} // namespace tunnel
