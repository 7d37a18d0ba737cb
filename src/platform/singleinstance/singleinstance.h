#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace platform {

// One running application per user. The first process becomes the primary and listens; a later
// launch hands its message ("reopen" or a URL) to the primary and ends. Messages arrive on the main
// thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr auto kReopen = "reopen";

    // True when this process is now the primary (no other one answered).
    virtual bool becomePrimary() = 0;
    // Hands `messages` to the running primary; false when none took them. Needs no event loop: a
    // launch may call it before it makes an application object.
    virtual bool forward(const QStringList &messages) = 0;

signals:
    void messageReceived(const QString &message);
};

// Over a local socket in the private runtime folder. The primary accepts only connections of the
// same user and at most a few short lines from each; anything else is dropped unread.
class LocalSocketSingleInstance final : public SingleInstance {
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 8192;
    static constexpr int kMaxMessages = 16;

    // `name` is the socket's file name inside `folder` (default: the runtime folder).
    explicit LocalSocketSingleInstance(QString folder = {}, QString name = QStringLiteral("instance.sock"),
                                       QObject *parent = nullptr);
    ~LocalSocketSingleInstance() override;

    bool becomePrimary() override;
    bool forward(const QStringList &messages) override;
    QString socketPath() const { return m_path; }

private:
    void onNewConnection();

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace platform
