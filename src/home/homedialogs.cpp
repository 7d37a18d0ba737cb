#include "home/homedialogs.h"

namespace home {

using ui::OverlayDialog;
using ui::OverlayDialogButton;
using ui::OverlayDialogIcon;
using ui::OverlayDialogRole;

OverlayDialog HomeDialogs::sysextUpdateReconnectFailed(std::function<void()> onRetry)
{
    OverlayDialog d;
    d.id = QStringLiteral("sysext_update_reconnect_failed");
    d.title = QStringLiteral("Не удалось переподключиться");
    d.message = QStringLiteral("Обновление установлено, но VPN не поднялся. Попробуйте включить его снова.");
    d.icon = OverlayDialogIcon::badge(QStringLiteral("arrow.triangle.2.circlepath"));
    d.buttons = {OverlayDialogButton(QStringLiteral("Повторить"), OverlayDialogRole::Normal, std::move(onRetry)),
                 OverlayDialogButton(QStringLiteral("Позже"), OverlayDialogRole::Cancel)};
    return d;
}

OverlayDialog HomeDialogs::chatClearConfirm(std::function<void()> onConfirm)
{
    OverlayDialog d;
    d.id = QStringLiteral("chat_clear_confirm");
    d.title = QStringLiteral("Очистить чат?");
    d.message = QStringLiteral("Все сообщения будут удалены. Это действие нельзя отменить.");
    d.icon = OverlayDialogIcon::badge(QStringLiteral("trash"), QColor(Qt::red));
    d.buttons = {OverlayDialogButton(QStringLiteral("Очистить"), OverlayDialogRole::Destructive, std::move(onConfirm)),
                 OverlayDialogButton(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
    return d;
}

} // namespace home
