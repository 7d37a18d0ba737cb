#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace platform {

// Work run one item at a time, in the order posted. post() may be called from any thread and
// never waits for the work.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// One worker thread with its own event loop. Destroying the queue runs what was posted before
// and then stops the thread.
class ThreadQueue final : public SerialQueue {
public:
    explicit ThreadQueue(const QString &name);
    ~ThreadQueue() override;
    void post(std::function<void()> work) override;
    // Runs what is posted so far and stops the thread; later posts are dropped.
    void stop();

private:
    class Receiver;
    // The oldest work posted, for the queue's thread.
    std::function<void()> take();

    QThread *m_thread = nullptr;
    Receiver *m_receiver = nullptr;
    std::mutex m_stopMutex;
    bool m_stopped = false;                   // guarded by m_stopMutex
    std::deque<std::function<void()>> m_work; // guarded by m_stopMutex
};

// Work handed to the thread the inbox lives on, from any thread: it runs there, in that thread's
// loop, in the order posted; work still waiting when the inbox is destroyed is dropped. (The way
// back from a queue's thread: the hand-over is one ThreadSanitizer sees, as the queue's is.)
class ThreadInbox final : public QObject {
public:
    using QObject::QObject;
    void post(std::function<void()> work);

protected:
    bool event(QEvent *e) override;
};

// Test double: posted work waits until the test runs it, on the test's own thread.
class ManualQueue final : public SerialQueue {
public:
    void post(std::function<void()> work) override;
    // Runs queued work, including work posted while running, until none is left. Returns how
    // many items ran.
    int runAll();
    // Runs the oldest item only. Returns false when none was queued.
    bool runOne();
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

} // namespace platform
