#pragma once

#include <QString>

#include <optional>

// The connection state of the tunnel as the whole user interface sees it. Ordered from least to
// most active; only the connection manager sets it.
enum class ConnectionState {
    Disconnected,
    Connecting,
    Connected,
    Disconnecting,
};

// The case name, as written into analytics parameters and traces ("connecting").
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
