/*
 * Queues each post on this object's event loop; a name appears in posted() only when its turn
 * comes, just before delivery.
 */
#include "testing/fakedarwinnotifycenter.h"

#include <QMetaObject>

namespace platform {

void FakeDarwinNotifyCenter::post(const QString &name)
{
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            m_posted.append(name);
            deliver(name);
        },
        Qt::QueuedConnection);
}

} // namespace platform
