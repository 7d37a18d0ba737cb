#pragma once

#include <QObject>
#include <QString>

// The connection state of the tunnel as the whole user interface sees it. Ordered from least to
// most active; only the connection manager sets it. QML reads it as ConnectionState.Connected.
namespace connection {
Q_NAMESPACE

enum class ConnectionState {
    Disconnected,
    Connecting,
    Connected,
    Disconnecting,
};
Q_ENUM_NS(ConnectionState)

} // namespace connection

using connection::ConnectionState;

// The case name in lower camel case, as written into analytics parameters and traces ("connecting").
inline QString connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Disconnected:
        return QStringLiteral("disconnected");
    case ConnectionState::Connecting:
        return QStringLiteral("connecting");
    case ConnectionState::Connected:
        return QStringLiteral("connected");
    case ConnectionState::Disconnecting:
        return QStringLiteral("disconnecting");
    }
    return {};
}
