#pragma once

#include <QCoroTask>

namespace platform {
class Clock;
class NotificationHub;
} // namespace platform

namespace app {

class TunnelPort;
class WindowHost;

// The user's switch, as the tray menu and the widget run it: disconnects a connected tunnel,
// connects a configured disconnected one, opens the window when there is nothing to connect, and
// leaves a tunnel that is on its way alone.
QCoro::Task<> toggleTunnel(TunnelPort &tunnel, WindowHost *window);

// Asks the home screen for a server change: opens the window when there is none, sets the recent
// mark and posts changeServerRequested.
void requestServerChange(WindowHost *window, platform::Clock &clock, platform::NotificationHub &hub);

} // namespace app
