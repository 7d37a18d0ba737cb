#include "platform/tray/tray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace platform {

QtTray::QtTray(QObject *parent) : m_menu(std::make_unique<QMenu>())
{
    setParent(parent);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &Tray::menuAboutToShow);
    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
    });
}

QtTray::~QtTray() = default;

bool QtTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTray::setIcon(const QIcon &icon)
{
    m_icon->setIcon(icon);
}

void QtTray::setToolTip(const QString &text)
{
    m_icon->setToolTip(text);
}

void QtTray::setMenu(const QList<TrayMenuItem> &items)
{
    populate(m_menu.get(), items);
}

void QtTray::show()
{
    m_icon->show();
}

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
        action->setEnabled(item.kind != TrayMenuItem::Kind::Text && item.enabled);
        if (!item.shortcut.isEmpty()) action->setShortcut(QKeySequence(item.shortcut));
        if (item.kind == TrayMenuItem::Kind::Toggle) {
            action->setCheckable(true);
            action->setChecked(item.checked);
            if (item.toggled) QObject::connect(action, &QAction::toggled, action, item.toggled);
        } else if (item.action) {
            QObject::connect(action, &QAction::triggered, action, [fn = item.action] { fn(); });
        }
    }
}

} // namespace platform
