/*
 * Runs two user actions on the tunnel and the main window. toggleTunnel() chooses by the tunnel's
 * state at the moment of the call, and requestServerChange() makes sure a window has been asked
 * for before it signals the home screen.
 */
#include "app/shellactions.h"

#include "app/tunnelport.h"
#include "app/windowhost.h"
#include "home/homesignals.h"
#include "platform/clock/clock.h"
#include "platform/notify/notificationhub.h"

namespace app {

QCoro::Task<> toggleTunnel(TunnelPort &tunnel, WindowHost *window)
{
    switch (tunnel.state()) {
    case TunnelState::Connected:
        co_await tunnel.disconnect();
        break;
    case TunnelState::Disconnected:
        if (tunnel.isConfigured())
            co_await tunnel.connect(false);
        else if (window)
            window->showMainWindow();
        break;
    // A switch made in these states is dropped, not queued.
    case TunnelState::Connecting:
    case TunnelState::Disconnecting:
        break;
    }
}

void requestServerChange(WindowHost *window, platform::Clock &clock, platform::NotificationHub &hub)
{
    // A hidden or minimized window is left as it is.
    if (window && window->mainWindow() == ui::MainWindowState::None) window->showMainWindow();
    // Set before the post, so an observer of the notification finds the mark in place.
    home::RecentOpenMark::set(clock.now());
    hub.post(home::changeServerRequested);
}

} // namespace app
