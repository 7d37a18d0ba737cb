/*
 * Shows the application's tray icon and its menu for as long as the desktop has a tray to put them
 * in. Presence comes from two watchers, the D-Bus host and the X11 selection, and either one is
 * enough. Icon image, tooltip and menu can be set at any time: they are kept here and given to the
 * icon when it is made. show() records the wish to be seen, and hostChanged() carries it out when
 * a tray comes later.
 */
#include "platform/tray/tray.h"

#include "platform/tray/trayhost.h"
#include "platform/tray/x11traywatch.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QSystemTrayIcon>

namespace platform {

QtTray::QtTray(QObject *parent) : QtTray(QDBusConnection::sessionBus(), parent) {}

QtTray::QtTray(const QDBusConnection &bus, QObject *parent)
    : m_host(new TrayHost(bus, this)), m_embedded(new X11TrayWatch(this)), m_menu(std::make_unique<QMenu>())
{
    // The base was built without a parent, so it is given here.
    setParent(parent);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &Tray::menuAboutToShow);
    // Both watchers took their first look in their own constructors, so this is right before any
    // signal comes.
    m_available = m_host->isPresent() || m_embedded->isPresent();
    connect(m_host, &TrayHost::presentChanged, this, &QtTray::hostChanged);
    connect(m_embedded, &X11TrayWatch::changed, this, &QtTray::hostChanged);
}

QtTray::~QtTray() = default;

// Does nothing once the icon exists, so callers need not check first.
void QtTray::makeIcon()
{
    if (m_icon) return;
    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(m_menu.get());
    m_icon->setIcon(m_iconImage);
    m_icon->setToolTip(m_toolTip);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
    });
}

// Runs for either watcher. If one X11 tray replaces another, m_available stays true: the icon is
// hidden and shown again, but availabilityChanged() is not emitted.
void QtTray::hostChanged()
{
    const bool was = m_available;
    m_available = m_host->isPresent() || m_embedded->isPresent();
    if (m_shown && m_available) {
        // Shown anew, so that a host that has just come learns of the icon.
        if (m_icon)
            m_icon->hide();
        else
            makeIcon();
        m_icon->show();
    } else if (m_icon) {
        m_icon->hide();
    }
    if (m_available != was) emit availabilityChanged();
}

bool QtTray::isAvailable() const
{
    return m_available;
}

void QtTray::setIcon(const QIcon &icon)
{
    m_iconImage = icon;
    if (m_icon) m_icon->setIcon(icon);
}

void QtTray::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_icon) m_icon->setToolTip(text);
}

void QtTray::setMenu(const QList<TrayMenuItem> &items)
{
    populate(m_menu.get(), items);
}

// Without a tray only the wish is kept; no icon is made yet.
void QtTray::show()
{
    m_shown = true;
    if (!m_available) return;
    makeIcon();
    m_icon->show();
}

// clear() deletes the actions the menu owns, and their connections go with them, since each action
// is also its connection's context.
void QtTray::populate(QMenu *menu, const QList<TrayMenuItem> &items)
{
    menu->clear();
    for (const TrayMenuItem &item : items) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.title);
        action->setObjectName(item.objectName);
        // A Text entry is a caption: greyed out whatever `enabled` says.
        action->setEnabled(item.kind != TrayMenuItem::Kind::Text && item.enabled);
        if (!item.shortcut.isEmpty()) action->setShortcut(QKeySequence(item.shortcut));
        if (item.kind == TrayMenuItem::Kind::Toggle) {
            action->setCheckable(true);
            action->setChecked(item.checked);
            if (item.toggled) {
                // The click has ticked or cleared the item already; when the change was refused it
                // shows the state that stands. (The menu may have been rebuilt meanwhile.)
                QObject::connect(action, &QAction::toggled, action,
                                 [fn = item.toggled, guard = QPointer<QAction>(action)](bool on) {
                                     const bool now = fn(on);
                                     if (!guard || guard->isChecked() == now) return;
                                     // Without the blocker, setting the state back would emit
                                     // toggled() and call `fn` a second time.
                                     const QSignalBlocker quiet(guard.data());
                                     guard->setChecked(now);
                                 });
            }
        } else if (item.action) {
            QObject::connect(action, &QAction::triggered, action, [fn = item.action] { fn(); });
        }
    }
}

} // namespace platform
