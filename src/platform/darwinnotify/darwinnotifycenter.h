#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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
// of another user are dropped. The user of a sender is asked of the bus without blocking; the
// sender's notifications wait for the answer (in order) and the answer is kept for a bounded number
// of senders.
class DBusDarwinNotifyCenter final : public DarwinNotifyCenter {
    Q_OBJECT
public:
    static constexpr auto kPath = "/com/velmora/DarwinNotify";
    static constexpr auto kInterface = "com.velmora.DarwinNotify";
    // Senders whose user is remembered, and notifications that may wait for one sender's check.
    static constexpr qsizetype kMaxKnownSenders = 128;
    static constexpr qsizetype kMaxWaiting = 64;

    // Asks for the user id of a bus connection and answers on the main thread: the id, or none
    // when the connection has already left the bus.
    using UserLookup = std::function<void(const QString &sender, std::function<void(std::optional<uint>)> answer)>;

    // Without a lookup the bus itself is asked.
    explicit DBusDarwinNotifyCenter(UserLookup lookup = {});

    ObserverId addObserver(const QString &name, Callback callback) override;
    void removeObserver(ObserverId id) override;
    void post(const QString &name) override;

    // A notification `name` from the bus connection `sender`, as the bus delivers it.
    void received(const QString &sender, const QString &name);

private slots:
    void onPosted(const QDBusMessage &message);

private:
    void checked(const QString &sender, std::optional<uint> uid);

    UserLookup m_lookup;
    bool m_connected = false;
    QHash<QString, bool> m_senderChecked;
    QList<QString> m_checkedOrder; // oldest first, for eviction
    QHash<QString, QStringList> m_waiting;
};

} // namespace platform
