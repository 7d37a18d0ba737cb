#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>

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

// A stand-in for the desktop's StatusNotifierWatcher on the test's session bus, over a connection
// of its own: it is there while it lives and goes when destroyed, and says whether a tray host is
// registered with it (and, as a watcher does, signals a host coming or going).
class StandInTrayWatcher {
public:
    explicit StandInTrayWatcher(bool host)
        : m_name(QStringLiteral("standInTrayWatcher%1").arg(++s_made)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)),
          m_object(new StandInTrayWatcherObject(host))
    {
        m_thread.start();
        m_object->moveToThread(&m_thread);
        // Registered on its thread, where the bus makes the object's helpers.
        bool exported = false;
        QMetaObject::invokeMethod(
            m_object,
            [this, &exported] {
                exported = m_bus.registerObject(kPath, m_object,
                                                QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                                    QDBusConnection::ExportAllSignals);
            },
            Qt::BlockingQueuedConnection);
        registered = exported && m_bus.registerService(kService);
    }
    ~StandInTrayWatcher()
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
    StandInTrayWatcher(const StandInTrayWatcher &) = delete;
    StandInTrayWatcher &operator=(const StandInTrayWatcher &) = delete;

    bool registered = false;

    // The icons registered with it so far (any thread).
    QStringList items() const { return m_object->items(); }

    // Not waited for: the bus passes the signal on through the thread that asks this.
    void setHost(bool host)
    {
        QMetaObject::invokeMethod(m_object, [object = m_object, host] { object->setHost(host); });
    }

private:
    static inline const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString kPath = QStringLiteral("/StatusNotifierWatcher");
    static inline int s_made = 0;
    QString m_name;
    QDBusConnection m_bus;
    QThread m_thread;
    StandInTrayWatcherObject *m_object;
};
