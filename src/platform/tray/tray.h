#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;
class QMenu;
class QSystemTrayIcon;

namespace platform {

class TrayHost;
class X11TrayWatch;

// One entry of the tray icon's menu.
struct TrayMenuItem {
    enum class Kind { Text, Button, Toggle, Separator };
    Kind kind = Kind::Button;
    QString title;
    bool enabled = true;
    bool checked = false;         // Toggle
    QString shortcut;             // a key sequence such as "Ctrl+Q"
    QString objectName;           // how tests and tools find it
    std::function<void()> action; // Button: clicked
    // Toggle: the user flipped it to the value given; returns whether it is checked now (what was
    // asked for may be refused), which the item then shows.
    std::function<bool(bool)> toggled;
};

// The application's icon in the desktop's tray (StatusNotifierItem where the desktop has one)
// with its menu. Main thread.
class Tray : public QObject {
    Q_OBJECT
public:
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void show() = 0;

signals:
    // isAvailable() changed: a tray came to the desktop or went.
    void availabilityChanged();
    // The menu is about to open.
    void menuAboutToShow();
    // The icon itself was clicked (not its menu).
    void activated();
};

// The tray follows the desktop's tray host as it comes and goes (TrayHost), and on X11 the older
// embedded tray too (X11TrayWatch). The icon is made only once a tray is there: Qt settles for
// good, at its first icon, whether the desktop's tray is reached over D-Bus, so an icon made
// before a host came would never reach one.
class QtTray final : public Tray {
    Q_OBJECT
public:
    explicit QtTray(QObject *parent = nullptr);
    // With the tray host followed on `bus`.
    explicit QtTray(const QDBusConnection &bus, QObject *parent = nullptr);
    ~QtTray() override;

    bool isAvailable() const override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setMenu(const QList<TrayMenuItem> &items) override;
    void show() override;

    // The menu as it stands (for pictures of it).
    QMenu *menu() const { return m_menu.get(); }
    // Fills `menu` with `items`.
    static void populate(QMenu *menu, const QList<TrayMenuItem> &items);

private:
    // The icon, made when first shown with a tray there.
    void makeIcon();
    void hostChanged();

    TrayHost *m_host = nullptr;
    X11TrayWatch *m_embedded = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    QIcon m_iconImage;
    QString m_toolTip;
    bool m_shown = false;
    bool m_available = false;
};

} // namespace platform
