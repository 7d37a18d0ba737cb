#pragma once

#include "app/tunnelport.h"
#include "platform/tray/tray.h"

#include <QIcon>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace platform {
class Clock;
class NotificationHub;
} // namespace platform

namespace app {

class LoginItem;
class QuickWindowHost;
class WindowHost;

// What the tray menu shows of the updater.
struct UpdaterView {
    enum class Kind {
        Idle,
        Checking,
        UpToDate,
        Available,
        Downloading,
        Extracting,
        ReadyToInstall,
        Installing,
        Failed
    };
    Kind kind = Kind::Idle;
    QString version; // Available, ReadyToInstall
    std::optional<QString> postponedVersion;
};

struct TrayMenuEnvironment {
    TunnelPort *tunnel = nullptr;
    LoginItem *loginItem = nullptr;
    WindowHost *window = nullptr;
    platform::Clock *clock = nullptr;
    platform::NotificationHub *notifications = nullptr;
    // Absent: no updater (idle, nothing postponed).
    std::function<UpdaterView()> updater;
    // The update item's click: "msi" (an update is available), "install" (ready), "check".
    std::function<void(QString action)> updateAction;
    std::function<void()> quit;
};

// The tray icon and its menu: the tunnel's state, connect or disconnect, a server change, launch at
// login, the update item, the window and quitting. Stateless: the menu is rebuilt from the shared
// objects whenever one of them changes. Main thread.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    using Environment = TrayMenuEnvironment;

    TrayMenu(Environment env, platform::Tray &tray, QObject *parent = nullptr);

    static QString statusText(TunnelState state);
    static double iconOpacity(TunnelState state);
    static QString connectTitle(TunnelState state);
    // The update item's title; none when the menu shows no update item.
    static std::optional<QString> updateTitle(const UpdaterView &view);
    static bool showsBadge(const UpdaterView &view);
    // The icon: the logo at the state's opacity inside a dark and light rim, with the update badge
    // when asked.
    static QIcon icon(TunnelState state, bool badge, const QColor &ink);
    // The same icon's name in the icon theme: a symbolic icon, which the panel draws in its own
    // text colour. The tray shows it by name where the theme has it, else the drawn icon.
    static QString iconName(TunnelState state, bool badge);

    // Hands the window the menu's items it takes over while the desktop shows no tray: its
    // "loginItem" is the login item then, whose switch the Settings screen shows, and none while
    // the tray's menu holds that switch. Set as the window is made and again whenever a tray
    // comes or goes.
    static void handLoginItem(platform::Tray &tray, LoginItem *loginItem, QuickWindowHost &window);

    QList<platform::TrayMenuItem> items() const;
    // Rebuilds the menu, the icon and its text from the current state.
    void rebuild();
    // Starts showing the icon; false when the desktop has no tray.
    bool install();

    // The item actions, as a click runs them.
    void connectOrDisconnect();
    void changeServer();
    void runUpdateAction();

private:
    UpdaterView updater() const;

    Environment m_env;
    platform::Tray &m_tray;
};

} // namespace app
