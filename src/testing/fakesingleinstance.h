#pragma once

#include "platform/singleinstance/singleinstance.h"

#include <QStringList>

namespace platform {

// For tests: a primary that other fakes forward to in the same process.
class FakeSingleInstance final : public SingleInstance {
    Q_OBJECT
public:
    explicit FakeSingleInstance(FakeSingleInstance *primary = nullptr) : m_primary(primary) {}
    bool becomePrimary() override { return m_primary == nullptr; }
    bool forward(const QStringList &messages) override
    {
        if (!m_primary) return false;
        for (const QString &m : messages)
            emit m_primary->messageReceived(m);
        return true;
    }

private:
    FakeSingleInstance *m_primary;
};

} // namespace platform
