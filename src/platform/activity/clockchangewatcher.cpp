#include "platform/activity/clockchangewatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

ClockChangeWatcher::ClockChangeWatcher(QObject *parent) : QObject(parent) {}

ClockChangeWatcher::~ClockChangeWatcher()
{
    stop();
}

bool ClockChangeWatcher::start()
{
    if (m_fd >= 0) return true;
    m_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) return false;
    if (!arm()) {
        stop();
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ClockChangeWatcher::onReadable);
    return true;
}

void ClockChangeWatcher::stop()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool ClockChangeWatcher::arm()
{
    // An absolute expiry at the far end of the clock's range: it never fires by itself, and the
    // kernel cancels it (ECANCELED on read) whenever the clock is set.
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    return ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void ClockChangeWatcher::onReadable()
{
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    if (n < 0 && errno == ECANCELED) {
        if (!arm()) {
            stop();
            return;
        }
        emit clockChanged();
    }
}

} // namespace platform
