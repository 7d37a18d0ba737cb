/*
 * Subscribes to logind's sleep signal on the system bus and passes on its wake-up half as woke().
 */
#include "app/wakewatcher.h"

#include <QDBusConnection>

namespace app {

bool WakeWatcher::start()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    return bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
}

void WakeWatcher::prepareForSleep(bool sleeping)
{
    // logind sends true before suspending and false after resuming.
    if (!sleeping) emit woke();
}

} // namespace app
