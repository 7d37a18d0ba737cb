/*
 * Waits for a quiet period after the latest built screen, then has glibc release free heap pages
 * and emits trimmed; each new screen restarts the wait.
 */
#include "app/memorytrim.h"

#include <malloc.h>

namespace app {

MemoryTrim::MemoryTrim(platform::Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_scheduler(scheduler ? *scheduler : platform::Scheduler::shared())
{
}

MemoryTrim::~MemoryTrim()
{
    if (m_timer) m_scheduler.cancel(m_timer);
}

void MemoryTrim::screenBuilt()
{
    if (m_timer) m_scheduler.cancel(m_timer);
    m_timer = m_scheduler.schedule(settle, [this] {
        // The timer has fired, so its id is dropped first and nothing later cancels a spent one.
        m_timer = 0;
        trimNow();
        emit trimmed();
    });
}

void MemoryTrim::trimNow()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace app
