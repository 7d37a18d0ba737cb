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
    for (auto &[id, entry] : m_timers)
        delete entry.timer;
}

Scheduler::TimerId QtScheduler::schedule(Duration delay, std::function<void()> fn)
{
    const TimerId id = m_next++;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id] {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        auto fn = std::move(it->second.fn);
        it->second.timer->deleteLater();
        m_timers.erase(it);
        fn();
    });
    m_timers.emplace(id, Entry{timer, std::move(fn)});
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

ManualClock::ManualClock(QDateTime start) : m_wall(std::move(start)) {}

QDateTime ManualClock::now() const
{
    return m_wall;
}

Scheduler::TimerId ManualClock::schedule(Duration delay, std::function<void()> fn)
{
    const TimerId id = m_next++;
    const auto due =
        m_continuous + std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(delay, Duration::zero()));
    m_pending.emplace(Key{due, id}, std::move(fn));
    return id;
}

void ManualClock::cancel(TimerId id)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->first.id == id) {
            m_pending.erase(it);
            return;
        }
    }
}

void ManualClock::advance(Duration by)
{
    const auto target = m_continuous + std::chrono::duration_cast<std::chrono::nanoseconds>(by);
    while (!m_pending.empty() && m_pending.begin()->first.due <= target) {
        auto node = m_pending.extract(m_pending.begin());
        const auto step = node.key().due - m_continuous;
        m_continuous = node.key().due;
        m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
        node.mapped()();
    }
    const auto rest = target - m_continuous;
    m_continuous = target;
    m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count());
}

} // namespace platform
