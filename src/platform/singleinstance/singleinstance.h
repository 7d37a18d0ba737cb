#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace platform {

// One running application per user. The first process becomes the primary and listens; a later
// launch hands its message ("reopen", "quit" or a URL) to the primary and ends. Messages arrive on the main
// thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr auto kReopen = "reopen";
    static constexpr auto kQuit = "quit";

    // True when this process is now the primary (no other one answered).
    virtual bool becomePrimary() = 0;
    // Hands `messages` to the running primary; false when none took them. Needs no event loop: a
    // launch may call it before it makes an application object.
    virtual bool forward(const QStringList &messages) = 0;

signals:
    void messageReceived(const QString &message);
};

// Splits what a connection to the primary sends into its messages, however the bytes arrive: one
// a line, blank around it trimmed, empty ones skipped. A line longer than `kMaxLineBytes` with its
// line break is dropped whole; more than `kMaxLines` lines, or a line that goes on past that
// many messages' worth, refuses the connection.
class InstanceLineReader {
public:
    static constexpr int kMaxLineBytes = 8192;
    static constexpr int kMaxLines = 16;

    // The messages the bytes complete; none once refused.
    QList<QByteArray> feed(QByteArrayView bytes);
    bool refused() const { return m_refused; }

private:
    QByteArray m_line;
    bool m_skipping = false;
    qint64 m_skipped = 0;
    int m_lines = 0;
    bool m_refused = false;
};

// Over a local socket in the private runtime folder. The primary accepts only connections of the
// same user and at most a few short lines from each; a longer line is dropped whole, and a
// connection that sends more, or a line that does not end, is closed.
class LocalSocketSingleInstance final : public SingleInstance {
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = InstanceLineReader::kMaxLineBytes;
    static constexpr int kMaxMessages = InstanceLineReader::kMaxLines;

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
