/*
 * Builds the request for each dialog of the home screen and a few of other subsystems, showing
 * nothing itself. A factory takes the caller's callbacks, moves them into the buttons or the link,
 * and returns the finished value, so no state is kept between calls. Most go through the local
 * helpers button() and dialog() and then set the less common fields on the result. The alert
 * factories work from server data instead of fixed texts: they choose among optional fields, fall
 * back to a default wording and turn entries into buttons one at a time.
 */
#include "home/homedialogs.h"
#include "home/hometext.h"
#include "platform/netext/profilestore.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace home {

using ui::OverlayDialog;
using ui::OverlayDialogButton;
using ui::OverlayDialogIcon;
using ui::OverlayDialogRole;

// Fills the fields directly, as chatClearConfirm does, because button() and dialog() are declared
// only further down and can't be called from here.
OverlayDialog HomeDialogs::sysextUpdateReconnectFailed(std::function<void()> onRetry)
{
    OverlayDialog d;
    d.id = QStringLiteral("sysext_update_reconnect_failed");
    d.title = QStringLiteral("Не удалось переподключиться");
    d.message = QStringLiteral("Обновление установлено, но VPN не поднялся. Попробуйте включить его снова.");
    d.icon = OverlayDialogIcon::badge(QStringLiteral("arrow.triangle.2.circlepath"));
    // Only «Повторить» carries a callback. «Позже» gets none, so the caller hears nothing when the
    // user puts it off.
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
    // The callback belongs to the destructive button alone. Giving it to the other one would clear
    // the chat on a refusal.
    d.buttons = {OverlayDialogButton(QStringLiteral("Очистить"), OverlayDialogRole::Destructive, std::move(onConfirm)),
                 OverlayDialogButton(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
    return d;
}

namespace {

// The two flags are positional, prominent before plain, so a plain button has to spell out false
// for the first, as homePushWaiting does. The default action is an empty std::function, which must
// be tested before it is called.
OverlayDialogButton button(const QString &title, OverlayDialogRole role, std::function<void()> action = {},
                           bool prominent = false, bool plain = false)
{
    OverlayDialogButton b(title, role, std::move(action));
    b.isProminent = prominent;
    b.isPlain = plain;
    return b;
}

// Covers only the five fields that the dialogs here have in common. Priority, link, button layout
// and dismissal by an outside tap keep their defaults unless the factory sets them on the returned
// value. A nullopt message or icon means that the dialog has none.
OverlayDialog dialog(const QString &id, const QString &title, std::optional<QString> message,
                     std::optional<OverlayDialogIcon> icon, QList<OverlayDialogButton> buttons)
{
    OverlayDialog d;
    d.id = id;
    d.title = title;
    d.message = std::move(message);
    d.icon = std::move(icon);
    d.buttons = std::move(buttons);
    return d;
}

// Labels shared by several dialogs. The texts of homeVPNPermission and wrongClock quote
// «Повторить» literally, and sysextUpdateReconnectFailed has its own copy, so a new wording for
// kRetry has to be carried over to those by hand.
const QString kClose = QStringLiteral("Закрыть");
const QString kRetry = QStringLiteral("Повторить");

} // namespace

// The default text stands in only for a missing message; one that is present but empty is shown as
// it is. The single button has the Cancel role and still carries onOK, so the caller is told of
// the acknowledgement.
OverlayDialog HomeDialogs::homeKeyError(const std::optional<QString> &message, const QString &title, Action onOK)
{
    return dialog(QStringLiteral("home_key_error"), title,
                  message.value_or(QStringLiteral("Не удалось получить VPN ключ")), std::nullopt,
                  {button(QStringLiteral("OK"), OverlayDialogRole::Cancel, std::move(onOK), true)});
}

// Unlike homeKeyError, this passes the message on without a default: nullopt gives a dialog with a
// title and buttons only. «Закрыть» has no callback, so closing means neither a retry nor a change
// of server.
OverlayDialog HomeDialogs::homeConnectionError(const std::optional<QString> &message, Action onRetry,
                                               Action onChangeServer)
{
    return dialog(QStringLiteral("home_connection_error"), QStringLiteral("Ошибка подключения"), message, std::nullopt,
                  {button(QStringLiteral("Попробовать снова"), OverlayDialogRole::Normal, std::move(onRetry)),
                   button(QStringLiteral("Сменить сервер"), OverlayDialogRole::Normal, std::move(onChangeServer)),
                   button(kClose, OverlayDialogRole::Cancel)});
}

// Step 1 of the text names the first button by its label, so the two must change together. Step 4
// promises that the VPN comes on by itself, and nothing in this factory does that: it has to
// happen outside.
OverlayDialog HomeDialogs::homeSysextApproval(Action onOpenSettings)
{
    return dialog(
        QStringLiteral("home_sysext_approval"), QStringLiteral("Требуется разрешение"),
        QStringLiteral("macOS просит разрешить сетевое расширение «Velmora».\n\n"
                       "1. Нажмите «Открыть настройки».\n"
                       "2. В открывшемся окне включите переключатель напротив «Velmora».\n"
                       "3. Подтвердите паролем или Touch ID.\n"
                       "4. Вернитесь в приложение — VPN включится сам."),
        OverlayDialogIcon::badge(QStringLiteral("lock.shield")),
        {button(QStringLiteral("Открыть настройки"), OverlayDialogRole::Normal, std::move(onOpenSettings), true),
         button(kClose, OverlayDialogRole::Cancel)});
}

OverlayDialog HomeDialogs::homeVPNPermission(Action onRetry, Action onCancel)
{
    // Here the tunnel's settings are a file of the user's own: what can refuse them is the file
    // system, so the dialog names the folder to put right, under a title that says a permission
    // is missing (no prompt of the system's is to be confirmed).
    const QString folder =
        QDir::toNativeSeparators(QFileInfo(platform::netext::ProfileStore::defaultPath()).absolutePath());
    // The folder is the profile path without its last part: /a/b/c gives /a/b. It is put in for
    // %1, so a reworded text must keep that marker or the user no longer learns which folder to
    // put right.
    OverlayDialog d = dialog(QStringLiteral("home_vpn_permission"), QStringLiteral("Требуется разрешение"),
                             QStringLiteral("Velmora не смогла сохранить настройки VPN: нет прав на запись в папку "
                                            "«%1». Проверьте, что папка принадлежит вам и открыта для записи, и "
                                            "нажмите «Повторить».")
                                 .arg(folder),
                             OverlayDialogIcon::badge(QStringLiteral("lock.shield")),
                             {button(kRetry, OverlayDialogRole::Normal, std::move(onRetry)),
                              button(QStringLiteral("Отмена"), OverlayDialogRole::Cancel, std::move(onCancel))});
    // Both buttons have a callback, and a tap outside would end the dialog without running either,
    // so that way out is closed.
    d.dismissOnTapOutside = false;
    return d;
}

// The second button has no callback because the text says that loading resumes once the network is
// back. Nothing here watches the network; a caller that shows this dialog has to keep that
// promise.
OverlayDialog HomeDialogs::noInternet(const QString &id, Action onRetry)
{
    OverlayDialog d =
        dialog(id, QStringLiteral("Нет интернета"),
               QStringLiteral("Для первого подключения нужно получить ключ с сервера, а доступа к интернету сейчас "
                              "нет. Проверьте Wi‑Fi или кабель: возможно, у роутера нет связи. Как только интернет "
                              "появится, всё загрузится само."),
               OverlayDialogIcon::badge(QStringLiteral("wifi.slash")),
               {button(kRetry, OverlayDialogRole::Normal, std::move(onRetry)),
                button(QStringLiteral("Понятно"), OverlayDialogRole::Cancel)});
    // The four dialogs that take their id from the caller all use this same value, while the other
    // factories leave the default. Changing it in one of them would rank it differently from its
    // siblings.
    d.priority = 10;
    return d;
}

// Offers two ways on, a retry as a button and support as a link, while «Закрыть» runs nothing.
OverlayDialog HomeDialogs::serverUnreachable(const QString &id, Action onRetry, Action onSupport)
{
    OverlayDialog d = dialog(
        id, QStringLiteral("Нет связи с сервером"),
        QStringLiteral("Интернет есть, но сервер не отвечает, а без него не получить ключ. "
                       "Попробуйте другую сеть и повторите. Если не помогает, напишите в "
                       "поддержку."),
        OverlayDialogIcon::badge(QStringLiteral("icloud.slash")),
        {button(kRetry, OverlayDialogRole::Normal, std::move(onRetry)), button(kClose, OverlayDialogRole::Cancel)});
    // The support action goes into the link and not into the button list, and dialog() has no
    // parameter for a link, so it is added afterwards.
    d.link = ui::OverlayDialogLink{QStringLiteral("Написать в поддержку"), std::move(onSupport)};
    d.priority = 10;
    return d;
}

// Takes only a retry: unlocking the storage happens outside the application, so the text explains
// it and no button or link offers it.
OverlayDialog HomeDialogs::keyStorageUnavailable(const QString &id, Action onRetry)
{
    OverlayDialog d = dialog(
        id, QStringLiteral("Хранилище ключей недоступно"),
        QStringLiteral("Velmora хранит идентификатор устройства в хранилище ключей системы, а оно сейчас не "
                       "запущено или заблокировано, поэтому ключ не получить. Установите и запустите GNOME Keyring "
                       "или KWallet, разблокируйте его и повторите."),
        OverlayDialogIcon::badge(QStringLiteral("lock.shield")),
        {button(kRetry, OverlayDialogRole::Normal, std::move(onRetry)), button(kClose, OverlayDialogRole::Cancel)});
    d.priority = 10;
    return d;
}

// The text sends the user first to the link and then to the retry button, quoting both labels, so
// a change to either label must be made in the text as well.
OverlayDialog HomeDialogs::wrongClock(const QString &id, Action onRetry, Action onOpenSettings)
{
    OverlayDialog d = dialog(
        id, QStringLiteral("Неверные дата и время"),
        QStringLiteral("На компьютере неверные дата и время, и из‑за этого сервер не принимает "
                       "запросы. Откройте «Дата и время», включите «Устанавливать дату и время "
                       "автоматически» и нажмите «Повторить»."),
        OverlayDialogIcon::badge(QStringLiteral("clock.badge.exclamationmark")),
        {button(kRetry, OverlayDialogRole::Normal, std::move(onRetry)), button(kClose, OverlayDialogRole::Cancel)});
    d.link = ui::OverlayDialogLink{QStringLiteral("Открыть «Дата и время»"), std::move(onOpenSettings)};
    d.priority = 10;
    return d;
}

// The message comes before the title here, while dialog() takes the title first. Both are QString,
// so swapped arguments compile without a complaint. The empty action only holds the place before
// the prominent flag.
OverlayDialog HomeDialogs::homeServerChangeError(const QString &message, const QString &title)
{
    return dialog(QStringLiteral("home_server_change_error"), title, message,
                  OverlayDialogIcon::badge(QStringLiteral("arrow.triangle.2.circlepath")),
                  {button(kClose, OverlayDialogRole::Cancel, {}, true)});
}

// The text says that the macOS request appears after «Разрешить», so onAllow is what has to raise
// it; this factory does not ask the system.
OverlayDialog HomeDialogs::homePushPermission(Action onAllow, Action onDeny)
{
    return dialog(QStringLiteral("home_push_permission"), QStringLiteral("Разрешите уведомления"),
                  QStringLiteral("После нажатия «Разрешить» справа вверху экрана появится запрос macOS. Наведите на "
                                 "него курсор, нажмите «Параметры» и выберите «Разрешить»."),
                  OverlayDialogIcon::screenHint(false),
                  {button(QStringLiteral("Разрешить"), OverlayDialogRole::Normal, std::move(onAllow)),
                   button(QStringLiteral("Не разрешать"), OverlayDialogRole::Cancel, std::move(onDeny))});
}

// Shown while the system's request is open. The text promises that the window closes by itself,
// but nothing here observes the answer, so whoever presents it must also take it away.
OverlayDialog HomeDialogs::homePushWaiting(Action onCancel)
{
    OverlayDialog d =
        dialog(QStringLiteral("home_push_waiting"), QStringLiteral("Подтвердите в запросе macOS"),
               QStringLiteral("Запрос появился в правом верхнем углу экрана. Наведите на него курсор, нажмите "
                              "«Параметры» и выберите «Разрешить» — это окно закроется само."),
               OverlayDialogIcon::screenHint(true),
               {button(QStringLiteral("Отмена"), OverlayDialogRole::Cancel, std::move(onCancel), false, true)});
    // Leaving by an outside tap would skip onCancel, and the caller would go on waiting for an
    // answer.
    d.dismissOnTapOutside = false;
    return d;
}

// Both buttons report back. Unlike homePushWaiting, this one leaves the outside-tap setting at its
// default.
OverlayDialog HomeDialogs::homePushDenied(Action onOpenSettings, Action onCancel)
{
    OverlayDialog d = dialog(
        QStringLiteral("home_push_denied"), QStringLiteral("Разрешите уведомления"),
        QStringLiteral("Вы отклонили запрос уведомлений, а без них VPN не включится. Откроем раздел «Уведомления» в "
                       "Системных настройках: включите «Допуск уведомлений» для «Velmora» и вернитесь в приложение."),
        OverlayDialogIcon::badge(QStringLiteral("bell.slash.fill")),
        {button(QStringLiteral("Перейти в настройки"), OverlayDialogRole::Normal, std::move(onOpenSettings)),
         button(QStringLiteral("Отмена"), OverlayDialogRole::Cancel, std::move(onCancel))});
    d.buttonLayout = ui::OverlayDialogLayout::Vertical;
    return d;
}

// A title or button text for which firstNonEmpty finds nothing gets a default wording. The
// description has no such default, so the dialog then has no message. The button runs nothing.
OverlayDialog HomeDialogs::infoAlertPresent(const api::InfoAlert &alert)
{
    return dialog(QStringLiteral("infoalert_present"),
                  firstNonEmpty({alert.presentTitle}).value_or(QStringLiteral("Внимание")),
                  firstNonEmpty({alert.presentDescription}), std::nullopt,
                  {button(firstNonEmpty({alert.presentButton}).value_or(QStringLiteral("OK")),
                          OverlayDialogRole::Cancel, {}, true)});
}

OverlayDialog HomeDialogs::infoAlertRedirectPresent(const api::InfoAlert &alert,
                                                    std::function<void(const QUrl &)> openLink)
{
    std::optional<QUrl> url;
    if (alert.presentButtonLink) {
        // StrictMode rejects a malformed link instead of repairing it: a space in the path, which
        // the tolerant mode would encode as %20, makes it invalid and leaves url unset.
        const QUrl parsed(*alert.presentButtonLink, QUrl::StrictMode);
        if (parsed.isValid() && !parsed.isEmpty()) url = parsed;
    }
    return dialog(
        QStringLiteral("infoalert_redirect_present"),
        firstNonEmpty({alert.presentTitle}).value_or(QStringLiteral("Внимание")),
        firstNonEmpty({alert.presentDescription}), std::nullopt,
        {button(firstNonEmpty({alert.presentButton}).value_or(QStringLiteral("OK")), OverlayDialogRole::Normal,
                [url, openLink = std::move(openLink)] {
                    // The button is there even without a usable link, and pressing it then calls
                    // nothing. The lambda owns its copy of the URL, so it does not depend on the
                    // alert still existing.
                    if (url && openLink) openLink(*url);
                }),
         button(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)});
}

std::optional<OverlayDialogButton> HomeDialogs::infoAlertButton(const api::InfoAlertDialogButton &entry,
                                                                const api::InfoAlert &alert,
                                                                const AlertAction &onAction)
{
    // Trimming comes before the test, so a text of blanks yields no button, while one with blanks
    // around it is shown without them.
    const QString title = entry.text.value_or(QString()).trimmed();
    if (title.isEmpty()) return std::nullopt;
    const QString function = entry.function.value_or(QString()).trimmed();
    // The comparison is exact after trimming: « close » becomes a plain Cancel button, but «Close»
    // is handed to onAction like any other function name.
    if (function.isEmpty() || function == QLatin1String("close")) return button(title, OverlayDialogRole::Cancel);
    // Presence decides, not content: a link on the entry wins over the alert's even when it is an
    // empty string.
    const std::optional<QString> link = entry.link ? entry.link : alert.link;
    // Captures copies, because one onAction serves all the buttons of the alert and the press
    // comes after this call has returned.
    return button(title, OverlayDialogRole::Normal, [onAction, function, link] {
        if (onAction) onAction(function, link);
    });
}

OverlayDialog HomeDialogs::infoAlertDialog(const api::InfoAlert &alert, int index, AlertAction onAction)
{
    QList<OverlayDialogButton> buttons;
    for (const auto &entry : alert.dialogButtons.value_or(QList<api::InfoAlertDialogButton>{}))
        if (auto b = infoAlertButton(entry, alert, onAction)) buttons.append(*b);
    // Entries without a text were dropped above, so a list of two blank ones ends up empty just as
    // a missing list does. This keeps a way to close the dialog.
    if (buttons.isEmpty()) buttons.append(button(QStringLiteral("Понятно"), OverlayDialogRole::Cancel));
    const std::optional<QString> body = alert.description ? alert.description : alert.message;
    // The index keeps the ids of several alerts apart: 0 gives infoalert_dialog_0. For title and
    // text the dialog's own fields are offered first and the alert's general ones second.
    return dialog(QStringLiteral("infoalert_dialog_%1").arg(index),
                  firstNonEmpty({alert.dialogTitle, alert.title}).value_or(QStringLiteral("Внимание")),
                  firstNonEmpty({alert.dialogText, body}), std::nullopt, std::move(buttons));
}

// Only «Обновить» runs the callback, so the update must start from there and not from the dialog
// going away.
OverlayDialog HomeDialogs::appUpdateConfirm(Action onConfirm)
{
    return dialog(QStringLiteral("app_update_confirm"), QStringLiteral("Обновить сейчас?"),
                  QStringLiteral("VPN отключится на несколько секунд и включится снова после перезапуска."),
                  OverlayDialogIcon::badge(QStringLiteral("arrow.down.circle")),
                  {button(QStringLiteral("Обновить"), OverlayDialogRole::Normal, std::move(onConfirm)),
                   button(QStringLiteral("Позже"), OverlayDialogRole::Cancel)});
}

} // namespace home
