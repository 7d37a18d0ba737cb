/*
 * Routes each outcome of the tunnel to one of two channels. Connection and extension failures
 * become hub notifications, with a ready Russian text where there is one to tell; the steps of an
 * extension update become toasts and, when the reconnect fails, a dialog with a retry. present()
 * is the entry point and keeps no state between calls: the progress toast of an update is found
 * again by its fixed id. Error texts are chosen by domain first and by code second.
 */
#include "home/tunneloutcomepresenter.h"

#include "home/homedialogs.h"
#include "platform/http/transport.h"
#include "platform/netext/profilestore.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/systemextensionmanager.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaytoast.h"

#include <QPointer>

namespace home {

using platform::netext::VPNError;
using tunnel::TunnelOutcome;
using Kind = TunnelOutcome::Kind;
namespace UrlError = platform::http::UrlError;

TunnelOutcomePresenter::TunnelOutcomePresenter(Environment env, QObject *parent)
    : QObject(parent), m_env(std::move(env))
{
}

platform::NotificationHub &TunnelOutcomePresenter::notifications() const
{
    // The shared instance is looked up at each use, not stored at construction.
    return m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared();
}

ui::OverlayCenter &TunnelOutcomePresenter::overlays() const
{
    return m_env.overlays ? *m_env.overlays : ui::OverlayCenter::shared();
}

void TunnelOutcomePresenter::postConnectionFailed(const QString &text)
{
    // The text travels under the "object" key, where a listener has to look for it.
    notifications().post(QString::fromLatin1(kVPNConnectionFailed), {{QStringLiteral("object"), text}});
}

void TunnelOutcomePresenter::present(const TunnelOutcome &outcome)
{
    switch (outcome.kind) {
    case Kind::ConnectFailed:
        // A failed connect without an error posts nothing, so the user sees no message from here.
        if (outcome.error) postConnectionFailed(connectionErrorMessage(*outcome.error));
        return;
    case Kind::ExtensionNeedsApproval:
        postConnectionFailed(tunnel::sysextApprovalInstruction(outcome.osMajor));
        return;
    case Kind::ExtensionNeedsReboot:
        postConnectionFailed(rebootInstruction());
        return;
    case Kind::ExtensionFailed:
        postConnectionFailed(outcome.message);
        return;
    case Kind::ExtensionCrashed:
        notifications().post(QString::fromLatin1(kVPNExtensionCrashed));
        return;
    case Kind::ExtensionUpdateStarted: {
        ui::OverlayToast progress;
        // The fixed id ties this toast to ExtensionUpdateFinished, which hides it by the same id;
        // change both together.
        progress.id = QString::fromLatin1(kUpdateToastId);
        progress.text = QStringLiteral("Обновление применяется, переподключаем…");
        progress.style = ui::OverlayToastStyle::Progress;
        progress.haptic = true;
        overlays().show(progress);
        return;
    }
    case Kind::ExtensionUpdateApplied:
        // The progress toast is not hidden by this branch; that is left to
        // ExtensionUpdateFinished.
        overlays().show(ui::OverlayToast::success(QStringLiteral("Обновление применено"), true));
        return;
    case Kind::ExtensionUpdateReconnectFailed: {
        // The callback is copied so that the dialog's handler does not hold the presenter: the
        // button may be pressed after the presenter is gone.
        auto retry = m_env.retryConnect;
        overlays().present(HomeDialogs::sysextUpdateReconnectFailed([retry] {
            if (retry) {
                retry();
                return;
            }
            // The coroutine lambda captures nothing, and should stay so: captures live in the
            // closure object, not in the coroutine's frame, and could be gone once the coroutine
            // resumes after its first suspension.
            platform::startTask(nullptr,
                                []() -> QCoro::Task<> { co_await tunnel::VPNManager::shared().connect(false); });
        }));
        return;
    }
    case Kind::ExtensionUpdateFinished:
        overlays().hideToast(QString::fromLatin1(kUpdateToastId));
        return;
    }
}

QString TunnelOutcomePresenter::connectionErrorMessage(const VPNError &error)
{
    const QString code = QString::number(error.code);
    // Tested before the domains, because the switches below pick by code alone and would give a
    // more general text instead of the advice on the password storage.
    if (platform::netext::ProfileStore::isKeyStorageUnavailable(error))
        return QStringLiteral("Хранилище ключей недоступно, поэтому ключ VPN не сохранён. Включите или разблокируйте "
                              "хранилище паролей (GNOME Keyring или KWallet) и подключитесь снова.");
    // The domain is compared before the code, since a number has a meaning only within its domain:
    // equal codes of the two domains are different errors.
    if (error.domain == QLatin1String(VPNError::kVPNErrorDomain)) {
        switch (error.code) {
        case VPNError::ConfigurationInvalid:
            return QStringLiteral("Неверная конфигурация VPN. Получите новый ключ через \"Сменить сервер\".");
        case VPNError::ConfigurationDisabled:
            return QStringLiteral("VPN конфигурация отключена. Попробуйте перезапустить приложение.");
        case VPNError::ConnectionFailed:
            return QStringLiteral("Не удалось подключиться к серверу. Проверьте интернет-соединение.");
        case VPNError::ConfigurationStale:
            return QStringLiteral("Конфигурация устарела. Получите новый ключ.");
        case VPNError::ConfigurationReadWriteFailed:
            return QStringLiteral("Ошибка чтения конфигурации. Перезапустите приложение.");
        case VPNError::ConfigurationUnknown:
            return QStringLiteral("Конфигурация не найдена. Получите VPN ключ заново.");
        default:
            // A code without a case of its own is shown as a number, so that the user can report
            // it; code 99, say, would read "Ошибка VPN (код 99)" and then the advice.
            return QStringLiteral("Ошибка VPN (код ") + code +
                   QStringLiteral("). Попробуйте позже или смените сервер.");
        }
    }
    if (error.domain == QLatin1String(platform::http::kUrlErrorDomain)) {
        switch (error.code) {
        case UrlError::TimedOut:
            return QStringLiteral("Превышено время ожидания. Проверьте скорость интернета.");
        case UrlError::CannotFindHost:
            return QStringLiteral("Сервер не найден. Попробуйте сменить сервер.");
        case UrlError::CannotConnectToHost:
            return QStringLiteral("Не удается подключиться к серверу. Проверьте firewall или смените сервер.");
        case UrlError::NetworkConnectionLost:
            return QStringLiteral("Соединение потеряно. Проверьте стабильность интернета.");
        case UrlError::DNSLookupFailed:
            return QStringLiteral("Ошибка DNS. Попробуйте переключиться с WiFi на мобильный интернет (или наоборот).");
        case UrlError::NotConnectedToInternet:
            return QStringLiteral("Нет подключения к интернету. Проверьте WiFi или мобильные данные.");
        case UrlError::DataNotAllowed:
            return QStringLiteral("Мобильные данные отключены. Включите их в настройках iOS.");
        default:
            return QStringLiteral("Ошибка сети (код ") + code + QStringLiteral("). Проверьте подключение к интернету.");
        }
    }
    // Errors of other domains have no texts here, so the error's own description follows the
    // general sentence, in whatever language it came.
    return QStringLiteral("Не удалось подключиться к VPN. ") + error.description;
}

QString TunnelOutcomePresenter::rebootInstruction()
{
    return QStringLiteral("Для завершения установки расширения перезагрузите компьютер.");
}

} // namespace home
