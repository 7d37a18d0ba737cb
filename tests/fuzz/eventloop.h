#pragma once

// For the targets whose code under test runs coroutines and queued calls: one application object
// for the process, and a wait that runs the event loop until a task has ended and nothing queued
// is left, so no work of one input spills into the next.

#include "testing/waitfor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoroTask>

#include <type_traits>
#include <utility>

namespace fuzz {

// Called from LLVMFuzzerInitialize.
inline void startApplication(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
}

// Runs what is queued, and what that queues, until the queue stays empty.
inline void settle()
{
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) break;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class T> T finish(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        platform::testing::waitFor(std::move(task));
        settle();
    } else {
        T value = platform::testing::waitFor(std::move(task));
        settle();
        return value;
    }
}

} // namespace fuzz
