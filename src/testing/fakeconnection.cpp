/*
 * Stores the completions passed in by the code under test and runs them when the test says so,
 * which lets the test pick the moment of each network step. One send and one receive can be
 * pending at a time: another call replaces the stored completion without running it.
 */
#include "testing/fakeconnection.h"

namespace platform::sockets {

void FakeConnection::send(QByteArray data, SendCompletion completion)
{
    sent.append(std::move(data));
    m_send = std::move(completion);
}

void FakeConnection::receive(int minimum, int maximum, ReceiveCompletion completion)
{
    Q_UNUSED(minimum);
    receiveMaximums.append(maximum);
    m_receive = std::move(completion);
}

void FakeConnection::reportState(ConnectionState state, std::optional<ConnectionError> error)
{
    if (m_handler) m_handler(state, error);
}

void FakeConnection::completeSend(std::optional<ConnectionError> error)
{
    // The slot is emptied before the call, so a completion that sends again can store its
    // successor; with nothing pending this does nothing.
    if (auto done = std::exchange(m_send, nullptr)) done(error);
}

void FakeConnection::deliver(const QByteArray &content, bool complete, std::optional<ConnectionError> error)
{
    if (auto done = std::exchange(m_receive, nullptr)) done(content, complete, error);
}

std::shared_ptr<Connection> FakeConnectionFactory::udp(const QHostAddress &address, quint16 port,
                                                       const QString &interfaceName)
{
    return add({true, address.toString(), port, interfaceName});
}

std::shared_ptr<Connection> FakeConnectionFactory::add(FakeConnection::Parameters parameters)
{
    auto connection = std::make_shared<FakeConnection>(std::move(parameters));
    made.append(connection);
    if (onMake) onMake(connection);
    return connection;
}

} // namespace platform::sockets
