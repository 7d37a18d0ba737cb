/*
 * Supplies the process-wide clock and scheduler, each replaceable through a pointer that is not
 * owned and falls back to the system version when null.
 */
#include "platform/clock/clock.h"

#include <QTimer>

#include <time.h>

namespace platform {

namespace {
Clock *g_clock = nullptr;
Scheduler *g_scheduler = nullptr;
} // namespace

Clock &Clock::shared()
{
    static SystemClock system;
    return g_clock ? *g_clock : system;
}

void Clock::setShared(Clock *clock)
{
    g_clock = clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::nanoseconds SystemClock::continuous() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Scheduler &Scheduler::shared()
{
    static QtScheduler qt;
    return g_scheduler ? *g_scheduler : qt;
}

void Scheduler::setShared(Scheduler *scheduler)
{
    g_scheduler = scheduler;
}

QtScheduler::~QtScheduler()
{
    // Callbacks still pending are dropped, not run.
    for (auto &[id, entry] : m_timers)
        delete entry.timer;
}

Scheduler::TimerId QtScheduler::schedule(Duration delay, std::function<void()> fn)
{
    const TimerId id = m_next++;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The entry leaves the map before its callback runs, so the callback may schedule more work or
    // cancel its own id, which is then unknown and ignored. The timer is still emitting its signal
    // here, hence deleteLater instead of delete.
    QObject::connect(timer, &QTimer::timeout, timer, [this, id] {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        auto fn = std::move(it->second.fn);
        it->second.timer->deleteLater();
        m_timers.erase(it);
        fn();
    });
    m_timers.emplace(id, Entry{timer, std::move(fn)});
    // A negative delay counts as 0 and still fires from the event loop, not inside this call.
    timer->start(std::max<qint64>(0, delay.count()));
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    it->second.timer->stop();
    it->second.timer->deleteLater();
    m_timers.erase(it);
}

} // namespace platform
