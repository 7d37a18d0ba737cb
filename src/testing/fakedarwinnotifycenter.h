#pragma once

#include "platform/darwinnotify/darwinnotifycenter.h"

#include <QStringList>

namespace platform {

// In-process stand-in for tests: posts are recorded and delivered on a later turn of the main loop.
class FakeDarwinNotifyCenter final : public DarwinNotifyCenter {
    Q_OBJECT
public:
    ObserverId addObserver(const QString &name, Callback callback) override { return add(name, std::move(callback)); }
    void removeObserver(ObserverId id) override { remove(id); }
    void post(const QString &name) override;

    QStringList posted() const { return m_posted; }

private:
    QStringList m_posted;
};

} // namespace platform
