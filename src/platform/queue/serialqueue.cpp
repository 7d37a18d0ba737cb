#include "platform/queue/serialqueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace platform {

namespace {

class WorkEvent final : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    explicit WorkEvent(std::function<void()> work) : QEvent(type()), work(std::move(work)) {}
    std::function<void()> work;
};

} // namespace

class ThreadQueue::Receiver final : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == WorkEvent::type()) {
            static_cast<WorkEvent *>(e)->work();
            return true;
        }
        return QObject::event(e);
    }
};

ThreadQueue::ThreadQueue(const QString &name)
{
    m_thread = new QThread;
    m_thread->setObjectName(name);
    m_receiver = new Receiver;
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
    QCoreApplication::postEvent(m_receiver, new WorkEvent(std::move(work)));
}

void ThreadQueue::stop()
{
    {
        std::lock_guard lock(m_stopMutex);
        if (m_stopped) return;
        // Quitting from inside the queue lets every event posted before this one run first.
        QThread *thread = m_thread;
        QCoreApplication::postEvent(m_receiver, new WorkEvent([thread] { thread->quit(); }));
        m_stopped = true;
    }
    m_thread->wait();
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
