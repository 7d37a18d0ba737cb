#pragma once

#include <QObject>

namespace home {

// The position the big switch shows while no tunnel profile exists, and the short flip to on of
// the switch's routes to the store or a link. One per home screen; only the switch, the key fetch
// and the server change write it. Main thread.
class ServerManager : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool isConnected() const { return m_isConnected; }
    // Every write is announced, also one that keeps the value: a switch the user flipped springs back.
    void setConnected(bool on)
    {
        m_isConnected = on;
        emit changed();
    }

signals:
    void changed();

private:
    bool m_isConnected = false;
};

} // namespace home
