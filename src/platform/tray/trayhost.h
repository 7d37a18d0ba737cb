#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace platform {

// Whether the desktop has a tray that shows applications' icons: a StatusNotifierHost known to the
// session's StatusNotifierWatcher. Followed as it changes, over D-Bus: the watcher's name coming,
// going or changing hands, and the watcher's own news of a host registered or gone; each is
// answered by asking the watcher once more (no polling). Main thread.
class TrayHost : public QObject {
    Q_OBJECT
public:
    // Looks once at start (bounded to a second: an answer that does not come counts as no tray).
    explicit TrayHost(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool isPresent() const { return m_present; }

    static QString watcherService();

signals:
    void presentChanged();

private slots:
    void hostsChanged();

private:
    void ask();
    void setPresent(bool present);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_present = false;
    // Answers to an earlier question than the last are stale.
    quint64 m_asked = 0;
};

} // namespace platform
