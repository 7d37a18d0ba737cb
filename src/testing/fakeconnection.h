#pragma once

#include "platform/sockets/connection.h"

#include <QList>

#include <atomic>

namespace platform::sockets {

// Test double: does nothing by itself. The test reports states, completes the send and delivers
// content; the fake records what the code under test asked for. Handlers run synchronously on the
// test's thread.
class FakeConnection final : public Connection {
public:
    struct Parameters {
        bool isUdp = false;
        QString host;
        quint16 port = 0;
        QString interfaceName;
    };
    explicit FakeConnection(Parameters parameters) : parameters(std::move(parameters)) {}

    void setStateHandler(StateHandler handler) override { m_handler = std::move(handler); }
    void start() override { ++startCount; }
    void send(QByteArray data, SendCompletion completion) override;
    void receive(int minimum, int maximum, ReceiveCompletion completion) override;
    void cancel() override { ++cancelCount; }

    // Driving the connection.
    void reportState(ConnectionState state, std::optional<ConnectionError> error = std::nullopt);
    void completeSend(std::optional<ConnectionError> error = std::nullopt);
    void deliver(const QByteArray &content, bool complete = false, std::optional<ConnectionError> error = std::nullopt);
    bool hasPendingReceive() const { return bool(m_receive); }
    bool hasPendingSend() const { return bool(m_send); }

    const Parameters parameters;
    int startCount = 0;
    std::atomic<int> cancelCount = 0;
    QList<QByteArray> sent;
    QList<int> receiveMaximums;

private:
    StateHandler m_handler;
    SendCompletion m_send;
    ReceiveCompletion m_receive;
};

// Hands out FakeConnections and keeps them in `made`, in order. `onMake` may script a new
// connection (for example report its states once it is started).
class FakeConnectionFactory final : public ConnectionFactory {
public:
    std::shared_ptr<Connection> udp(const QHostAddress &address, quint16 port, const QString &interfaceName) override;

    QList<std::shared_ptr<FakeConnection>> made;
    std::function<void(const std::shared_ptr<FakeConnection> &)> onMake;

private:
    std::shared_ptr<Connection> add(FakeConnection::Parameters parameters);
};

} // namespace platform::sockets
