#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// The D-Bus object of StandInTrayWatcher below. It lives on a thread of its own, as a watcher lives
// in a process of its own: the client may wait for its answer on the thread the test runs on.
class StandInTrayWatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    explicit StandInTrayWatcherObject(bool host) : m_host(host) {}

    bool hostRegistered() const { return m_host; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&m_itemsLock);
        return m_items;
    }
    // As a watcher does when a host registers with it or goes.
    void setHost(bool host)
    {
        m_host = host;
        if (host)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString &item)
    {
        QMutexLocker lock(&m_itemsLock);
        m_items.append(item);
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    std::atomic<bool> m_host;
    mutable QMutex m_itemsLock;
    QStringList m_items; // guarded by m_itemsLock
};

// What the stand-in watchers below share: a connection of their own to the test's session bus,
// and a thread of their own for their D-Bus object, as a watcher lives in a process of its own
// (the client may wait for its answer on the thread the test runs on). Made with the object, which
// `exportObject` exports on that thread before the watcher's name is taken; as it goes, the name
// goes first, then the object (deleted on its thread), the connection and the thread. A watcher
// declares it after whatever its object reads, so that it is made after that and gone before.
class StandInWatcherBus {
public:
    StandInWatcherBus(const QString &prefix, QObject *object,
                      const std::function<bool(QDBusConnection &)> &exportObject)
        : m_name(prefix + QString::number(++s_made)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)), m_object(object)
    {
        m_thread.start();
        m_object->moveToThread(&m_thread);
        // Exported on its thread, where the bus makes the object's helpers.
        bool exported = false;
        QMetaObject::invokeMethod(
            m_object, [this, &exported, &exportObject] { exported = exportObject(m_bus); },
            Qt::BlockingQueuedConnection);
        registered = exported && m_bus.registerService(kService);
    }
    ~StandInWatcherBus()
    {
        m_bus.unregisterService(kService);
        QMetaObject::invokeMethod(
            m_object,
            [this] {
                m_bus.unregisterObject(kPath);
                delete m_object;
            },
            Qt::BlockingQueuedConnection);
        QDBusConnection::disconnectFromBus(m_name);
        m_thread.quit();
        m_thread.wait();
    }
    StandInWatcherBus(const StandInWatcherBus &) = delete;
    StandInWatcherBus &operator=(const StandInWatcherBus &) = delete;

    static inline const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString kPath = QStringLiteral("/StatusNotifierWatcher");

    // Whether the object is exported and the watcher's name taken.
    bool registered = false;
    QDBusConnection &bus() { return m_bus; }

private:
    static inline int s_made = 0;
    QString m_name;
    QDBusConnection m_bus;
    QThread m_thread;
    QObject *m_object;
};

// A stand-in for the desktop's StatusNotifierWatcher on the test's session bus, over a connection
// of its own: it is there while it lives and goes when destroyed, and says whether a tray host is
// registered with it (and, as a watcher does, signals a host coming or going).
class StandInTrayWatcher {
public:
    explicit StandInTrayWatcher(bool host)
        : m_object(new StandInTrayWatcherObject(host)),
          m_bus(QStringLiteral("standInTrayWatcher"), m_object, [object = m_object](QDBusConnection &bus) {
              return bus.registerObject(StandInWatcherBus::kPath, object,
                                        QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllSignals);
          })
    {
        registered = m_bus.registered;
    }

    bool registered = false;

    // The icons registered with it so far (any thread).
    QStringList items() const { return m_object->items(); }

    // Not waited for: the bus passes the signal on through the thread that asks this.
    void setHost(bool host)
    {
        QMetaObject::invokeMethod(m_object, [object = m_object, host] { object->setHost(host); });
    }

private:
    StandInTrayWatcherObject *m_object;
    StandInWatcherBus m_bus;
};

// A watcher that answers whether a host is registered when the test says so: at once until
// hold(), then not until answerHeld(), as a busy watcher answers late. It says nothing but that
// (no icons are registered with it) and goes when destroyed, or earlier with leave(). Its object
// lives on a thread of its own, as the stand-in above.
class LateTrayWatcher {
public:
    explicit LateTrayWatcher(bool host)
        : m_host(host), m_object(new Object(*this)),
          m_connection(QStringLiteral("lateTrayWatcher"), m_object,
                       [object = m_object](QDBusConnection &bus) {
                           return bus.registerVirtualObject(StandInWatcherBus::kPath, object);
                       }),
          m_bus(m_connection.bus())
    {
        registered = m_connection.registered;
    }

    bool registered = false;

    // Questions from now on wait for answerHeld().
    void hold()
    {
        QMutexLocker lock(&m_lock);
        m_holding = true;
    }
    // How many questions wait (any thread).
    int held() const
    {
        QMutexLocker lock(&m_lock);
        return int(m_held.size());
    }
    // The questions that wait are answered with `host`, and later ones at once again.
    void answerHeld(bool host)
    {
        QList<QDBusMessage> held;
        {
            QMutexLocker lock(&m_lock);
            held.swap(m_held);
            m_holding = false;
        }
        for (const QDBusMessage &question : held)
            m_bus.send(question.createReply(QVariant::fromValue(QDBusVariant(host))));
    }
    // The question that waits the least is answered with `host`; the others still wait.
    void answerNewest(bool host)
    {
        QDBusMessage question;
        {
            QMutexLocker lock(&m_lock);
            if (m_held.isEmpty()) return;
            question = m_held.takeLast();
        }
        m_bus.send(question.createReply(QVariant::fromValue(QDBusVariant(host))));
    }
    // As a watcher does when a host registers with it or goes.
    void setHost(bool host)
    {
        {
            QMutexLocker lock(&m_lock);
            m_host = host;
        }
        m_bus.send(QDBusMessage::createSignal(StandInWatcherBus::kPath, StandInWatcherBus::kService,
                                              host ? QStringLiteral("StatusNotifierHostRegistered")
                                                   : QStringLiteral("StatusNotifierHostUnregistered")));
    }
    // Its name goes from the bus; its connection stays, and can still answer what it holds.
    void leave() { m_bus.unregisterService(StandInWatcherBus::kService); }
    // Returns once everything this watcher sent before has reached `client`'s connection.
    bool reached(const QDBusConnection &client) const
    {
        const QDBusMessage ping =
            QDBusMessage::createMethodCall(m_bus.baseService(), StandInWatcherBus::kPath,
                                           QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        return client.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

private:
    class Object : public QDBusVirtualObject {
    public:
        explicit Object(LateTrayWatcher &watcher) : m_watcher(watcher) {}
        QString introspect(const QString &) const override { return {}; }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            if (message.interface() == QLatin1String("org.freedesktop.DBus.Peer")) return false;
            const bool question =
                message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
                message.member() == QLatin1String("Get") &&
                message.arguments().value(1).toString() == QLatin1String("IsStatusNotifierHostRegistered");
            if (!question) {
                connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
                return true;
            }
            QMutexLocker lock(&m_watcher.m_lock);
            if (m_watcher.m_holding)
                m_watcher.m_held << message;
            else
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(m_watcher.m_host))));
            return true;
        }

    private:
        LateTrayWatcher &m_watcher;
    };

    mutable QMutex m_lock;
    bool m_host = false;        // guarded by m_lock
    bool m_holding = false;     // guarded by m_lock
    QList<QDBusMessage> m_held; // guarded by m_lock
    Object *m_object;
    // Last: made once what the object reads is, gone before it.
    StandInWatcherBus m_connection;
    QDBusConnection &m_bus;
};
