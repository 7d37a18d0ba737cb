#pragma once

#include <QString>

#include <optional>

// The connection state of the tunnel as the whole user interface sees it. Ordered from least to
// most active; only the connection manager sets it.
enum class ConnectionState {
    disconnected,
    connecting,
    connected,
    disconnecting,
};

// The case name, as written into analytics parameters and traces ("connecting").
inline QString connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case ConnectionState::connecting:
        return QStringLiteral("connecting");
    case ConnectionState::connected:
        return QStringLiteral("connected");
    case ConnectionState::disconnecting:
        return QStringLiteral("disconnecting");
    }
    return {};
}
