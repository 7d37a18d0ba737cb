#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// Reports each time the system's wall clock is set (by the user, by time synchronisation or after
// a wake with a corrected clock): a timer far in the future on the real-time clock that the kernel
// cancels when the clock is set. Main thread.
class ClockChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ClockChangeWatcher(QObject *parent = nullptr);
    ~ClockChangeWatcher() override;

    // False when the system offers no such timer; nothing is reported then.
    bool start();
    void stop();
    bool isRunning() const { return m_fd >= 0; }

signals:
    void clockChanged();

private:
    bool arm();
    void onReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
