#pragma once

#include <QObject>

namespace app {

// Tells when the machine has woken from sleep (logind's PrepareForSleep(false) on the system
// bus). Going to sleep is not reported. Main thread.
class WakeWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False when the system bus or logind is not there; nothing is reported then.
    bool start();

signals:
    void woke();

private slots:
    void prepareForSleep(bool sleeping);
};

} // namespace app
