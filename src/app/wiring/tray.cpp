/*
 * Creates the system tray and, in a later step, the menu on it. The menu reads the updater through
 * a small view and sends the user's choices back as action words; updater signals make it rebuild.
 * installTray needs the login item and the window, and makeTrayMenu needs the tray from
 * installTray as well as the updater and the tunnel port.
 */
#include "app/wiring/appparts.h"

#include "app/quickwindowhost.h"
#include "app/traymenu.h"
#include "platform/tray/tray.h"
#include "update/appupdater.h"

#include <QApplication>

namespace app {

namespace {

// The tray's view of the updater.
UpdaterView trayUpdaterView(const update::AppUpdater &updater)
{
    using K = update::AppUpdateState::Kind;
    // Indexed by the numeric value of AppUpdateState::Kind, so the order must follow that enum:
    // value 3 picks Available. A kind added or moved there needs the same change here.
    static const UpdaterView::Kind kinds[] = {
        UpdaterView::Kind::Idle,           UpdaterView::Kind::Checking,    UpdaterView::Kind::UpToDate,
        UpdaterView::Kind::Available,      UpdaterView::Kind::Downloading, UpdaterView::Kind::Extracting,
        UpdaterView::Kind::ReadyToInstall, UpdaterView::Kind::Installing,  UpdaterView::Kind::Failed};
    const update::AppUpdateState &state = updater.state();
    UpdaterView view;
    view.kind = kinds[int(state.kind)];
    // Only an available or ready-to-install update carries its version into the view; in the other
    // states the text is empty.
    view.version = state.kind == K::Available || state.kind == K::ReadyToInstall ? state.version : QString();
    view.postponedVersion = updater.postponedVersion();
    return view;
}

} // namespace

void installTray(AppParts &parts)
{
    parts.tray = std::make_unique<platform::QtTray>();
    // Without a tray the window offers what only its menu would: launching at login.
    TrayMenu::handLoginItem(*parts.tray, parts.loginItem.get(), *parts.window);
    // The tray is both sender and context, so the captured reference cannot outlast it.
    QObject::connect(parts.tray.get(), &platform::Tray::availabilityChanged, parts.tray.get(), [&tray = *parts.tray] {
        if (tray.isAvailable())
            qInfo("a system tray came to the desktop: Velmora's icon is in it");
        else
            qInfo("the desktop's system tray went: the window is the way in; closing it keeps Velmora running");
    });
}

void makeTrayMenu(AppParts &parts, TunnelPort &port)
{
    update::AppUpdater &appUpdater = *parts.appUpdater;
    QApplication &app = parts.app;
    parts.trayMenu = std::make_unique<TrayMenu>(
        TrayMenuEnvironment{&port, parts.loginItem.get(), parts.window.get(), nullptr, &parts.hub,
                            [&appUpdater] { return trayUpdaterView(appUpdater); },
                            [&appUpdater](QString action) {
                                // Any word other than "msi" and "install" starts a check for
                                // updates.
                                if (action == QLatin1String("msi"))
                                    appUpdater.startMsiUpdate();
                                else if (action == QLatin1String("install"))
                                    appUpdater.installAvailableUpdate();
                                else
                                    appUpdater.checkForUpdates();
                            },
                            [&app] { app.quit(); }},
        *parts.tray);
    // The view is built from both the state and the postponed version, so a change in either has
    // to rebuild the menu; with one connection missing it would show old data.
    QObject::connect(&appUpdater, &update::AppUpdater::stateChanged, parts.trayMenu.get(), &TrayMenu::rebuild);
    QObject::connect(&appUpdater, &update::AppUpdater::postponedVersionChanged, parts.trayMenu.get(),
                     &TrayMenu::rebuild);
    // A failed install is only logged: the program goes on with its window as the way in.
    if (!parts.trayMenu->install())
        qInfo("no system tray on this desktop: the window is the way in; closing it keeps Velmora running");
}

} // namespace app
