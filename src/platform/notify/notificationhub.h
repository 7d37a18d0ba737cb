#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform {

// In-process named notifications. Observers run on the main thread: synchronously when posted
// there, queued when posted from another thread. An observer bound to a context object is
// dropped when that object is destroyed.
class NotificationHub : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariantMap &userInfo)>;
    using ObserverId = quint64;

    static NotificationHub &shared();

    ObserverId observe(const QString &name, QObject *context, Handler handler);
    void remove(ObserverId id);
    void post(const QString &name, const QVariantMap &userInfo = {});

private:
    void deliver(const QString &name, const QVariantMap &userInfo);

    struct Observer {
        ObserverId id;
        QPointer<QObject> context;
        bool hasContext;
        Handler handler;
    };
    QHash<QString, QList<Observer>> m_observers;
    ObserverId m_next = 1;
};

} // namespace platform
