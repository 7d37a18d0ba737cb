#pragma once

// Hands back to the system the pages the heaps keep once a screen has been built.
//
// glibc keeps the pages of freed memory in the middle of its heaps (each thread's heap too, the
// render thread's among them) for the process to reuse, and building a screen frees much of what
// it used: the software renderer's shader compiler works in the render thread's heap, the QML
// loader in the main one. A trim a few seconds after a screen was first built gives those pages
// back; nothing runs while the client is idle.
#include "platform/clock/clock.h"

#include <QObject>

namespace app {

class MemoryTrim : public QObject {
    Q_OBJECT
public:
    // Schedules on `scheduler` (the shared one when null).
    explicit MemoryTrim(platform::Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~MemoryTrim() override;

    // A screen was built (the window shown, a tab made): trims once `settle` has passed since the
    // last such call.
    void screenBuilt();
    static constexpr platform::Duration settle = std::chrono::seconds(5);

    // Gives the free pages of every heap back now.
    static void trimNow();

signals:
    void trimmed();

private:
    platform::Scheduler &m_scheduler;
    platform::Scheduler::TimerId m_timer = 0;
};

} // namespace app
