#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

namespace platform {

// A call made on a later turn of its owner's thread, once for however many asks come before that
// turn: several changes told one after the other are read together. A call still due when the
// owner goes is not made.
class LaterOnce {
public:
    LaterOnce(QObject *owner, std::function<void()> call) : m_owner(owner), m_call(std::move(call)) {}
    LaterOnce(const LaterOnce &) = delete;
    LaterOnce &operator=(const LaterOnce &) = delete;

    void ask()
    {
        if (std::exchange(m_due, true)) return;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                m_due = false;
                m_call();
            },
            Qt::QueuedConnection);
    }

private:
    QObject *m_owner;
    std::function<void()> m_call;
    bool m_due = false;
};

} // namespace platform
