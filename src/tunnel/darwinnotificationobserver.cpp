#include "tunnel/darwinnotificationobserver.h"

namespace tunnel {

DarwinNotificationObserver::DarwinNotificationObserver(QString name, std::function<void()> callback,
                                                       platform::DarwinNotifyCenter *center)
    : m_center(center ? center : &platform::DarwinNotifyCenter::shared()), m_name(std::move(name)),
      m_callback(std::make_shared<std::function<void()>>(std::move(callback)))
{
    // The center holds the callback by value; a delivery already under way keeps it alive.
    m_id = m_center->addObserver(m_name, [cb = m_callback] {
        if (*cb) (*cb)();
    });
}

DarwinNotificationObserver::~DarwinNotificationObserver()
{
    if (m_center) m_center->removeObserver(m_id);
}

} // namespace tunnel
