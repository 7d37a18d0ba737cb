#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QDBusMessage;

namespace platform {

// Named notifications between the processes of one user, without payload. Observers are called on
// the main thread; posting works from any thread. A process also receives its own posts.
class DarwinNotifyCenter : public QObject {
    Q_OBJECT
public:
    using ObserverId = quint64;
    using Callback = std::function<void()>;

    // Main thread. Each registration is separate: removing one leaves the others of the same name.
    virtual ObserverId addObserver(const QString &name, Callback callback) = 0;
    virtual void removeObserver(ObserverId id) = 0;
    virtual void post(const QString &name) = 0;

    // The process-wide center: the D-Bus one unless a test installed another.
    static DarwinNotifyCenter &shared();
    static void setShared(DarwinNotifyCenter *center);

protected:
    // Calls the observers of `name` registered at the time of the call.
    void deliver(const QString &name);
    ObserverId add(const QString &name, Callback callback);
    bool remove(ObserverId id);
    bool hasObservers() const { return !m_observers.isEmpty(); }

private:
    struct Observer {
        ObserverId id;
        QString name;
        Callback callback;
    };
    QList<Observer> m_observers;
    ObserverId m_next = 1;
};

// Over the user's D-Bus session bus: a signal "Posted" carrying the name. Signals from connections
// of another user are dropped.
class DBusDarwinNotifyCenter final : public DarwinNotifyCenter {
    Q_OBJECT
public:
    static constexpr auto kPath = "/com/velmora/DarwinNotify";
    static constexpr auto kInterface = "com.velmora.DarwinNotify";

    ObserverId addObserver(const QString &name, Callback callback) override;
    void removeObserver(ObserverId id) override;
    void post(const QString &name) override;

private slots:
    void onPosted(const QDBusMessage &message);

private:
    bool senderIsSameUser(const QString &sender);
    bool m_connected = false;
    QHash<QString, bool> m_senderChecked;
};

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
