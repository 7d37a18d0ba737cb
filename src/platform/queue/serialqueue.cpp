#include "platform/queue/serialqueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// Qt hands an event to the queue's thread, and tells of that thread's end, under locks of its own
// that ThreadSanitizer does not see: it is told of those hand-overs here.
void handOver([[maybe_unused]] void *what)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(what);
#endif
}

void takeOver([[maybe_unused]] void *what)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(what);
#endif
}

// Tells the queue's thread that one more item of work waits. The work itself is handed over under
// the queue's own lock, which ThreadSanitizer sees (Qt's event queue hands it over under a lock
// of Qt's, which it does not).
class WorkEvent final : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    WorkEvent() : QEvent(type()) {}
};

// Work for an inbox, carried by its event.
class CarriedWork final : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    explicit CarriedWork(std::function<void()> work) : QEvent(type()), m_work(std::move(work)) {}
    void run() const { m_work(); }

private:
    std::function<void()> m_work;
};

} // namespace

class ThreadQueue::Receiver final : public QObject {
public:
    explicit Receiver(ThreadQueue &queue) : m_queue(queue) {}
    bool event(QEvent *e) override
    {
        takeOver(e);
        if (e->type() == WorkEvent::type()) {
            if (const std::function<void()> work = m_queue.take()) work();
            return true;
        }
        return QObject::event(e);
    }

private:
    ThreadQueue &m_queue;
};

std::function<void()> ThreadQueue::take()
{
    std::lock_guard lock(m_stopMutex);
    if (m_work.empty()) return {};
    std::function<void()> work = std::move(m_work.front());
    m_work.pop_front();
    return work;
}

ThreadQueue::ThreadQueue(const QString &name)
{
    m_thread = new QThread;
    m_thread->setObjectName(name);
    m_receiver = new Receiver(*this);
    m_receiver->moveToThread(m_thread);
    m_thread->start(QThread::LowPriority);
}

ThreadQueue::~ThreadQueue()
{
    stop();
    delete m_receiver;
    delete m_thread;
}

void ThreadQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_stopMutex);
    if (m_stopped) return;
    m_work.push_back(std::move(work));
    auto *event = new WorkEvent;
    handOver(event);
    QCoreApplication::postEvent(m_receiver, event);
}

void ThreadQueue::stop()
{
    {
        std::lock_guard lock(m_stopMutex);
        if (m_stopped) return;
        // Quitting from inside the queue lets every event posted before this one run first.
        QThread *thread = m_thread;
        m_work.push_back([this, thread] {
            handOver(this);
            thread->quit();
        });
        auto *event = new WorkEvent;
        handOver(event);
        QCoreApplication::postEvent(m_receiver, event);
        m_stopped = true;
    }
    m_thread->wait();
    takeOver(this);
}

void ThreadInbox::post(std::function<void()> work)
{
    auto *event = new CarriedWork(std::move(work));
    handOver(event);
    QCoreApplication::postEvent(this, event);
}

bool ThreadInbox::event(QEvent *e)
{
    takeOver(e);
    if (e->type() != CarriedWork::type()) return QObject::event(e);
    static_cast<CarriedWork *>(e)->run();
    return true;
}

void ManualQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
}

bool ManualQueue::runOne()
{
    std::function<void()> work;
    {
        std::lock_guard lock(m_mutex);
        if (m_work.empty()) return false;
        work = std::move(m_work.front());
        m_work.pop_front();
    }
    work();
    return true;
}

int ManualQueue::runAll()
{
    int n = 0;
    while (runOne())
        ++n;
    return n;
}

std::size_t ManualQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_work.size();
}

} // namespace platform
