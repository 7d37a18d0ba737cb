#pragma once

#include "platform/darwinnotify/darwinnotifycenter.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace tunnel {

// One registration for one cross-process notification name. The callback runs on the main thread.
// Destroying the observer removes exactly its own registration; afterwards nothing more arrives.
class DarwinNotificationObserver {
public:
    DarwinNotificationObserver(QString name, std::function<void()> callback,
                               platform::DarwinNotifyCenter *center = nullptr);
    ~DarwinNotificationObserver();
    DarwinNotificationObserver(const DarwinNotificationObserver &) = delete;
    DarwinNotificationObserver &operator=(const DarwinNotificationObserver &) = delete;

    QString name() const { return m_name; }

private:
    QPointer<platform::DarwinNotifyCenter> m_center;
    QString m_name;
    std::shared_ptr<std::function<void()>> m_callback;
    platform::DarwinNotifyCenter::ObserverId m_id = 0;
};

} // namespace tunnel
