/*
 * Takes the user from a request for a key to a connected tunnel: getVPNKey passes the notification
 * gate, fetches the key, installs the configuration and connects, while runPlaceholderKeyFlow goes
 * straight to the install. A gate that has to ask the user returns false, and the dialog's answer
 * later starts getVPNKey afresh. Both flows share one busy flag, set before the first request and
 * cleared through the event loop. After an await, a coroutine checks a QPointer to its own object
 * before it touches members again.
 */
#include "home/keyfetcher.h"

#include "home/homedialogs.h"
#include "home/homeservices.h"
#include "home/hometext.h"
#include "home/keyerrortexts.h"
#include "home/servermanager.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaycenter.h"

#include <QPointer>

namespace home {

namespace {

const QString kKeyErrorTitle = QStringLiteral("Ошибка получения ключа");

} // namespace

KeyFetcher::KeyFetcher(const HomeServices &services, ServerManager &switchPosition, Hooks hooks, QObject *parent)
    : QObject(parent), m_services(services), m_switchPosition(switchPosition), m_hooks(std::move(hooks))
{
}

// Emits even when the value is unchanged, so listeners may be told twice of the same state.
void KeyFetcher::setGettingKey(bool on)
{
    m_isGettingKey = on;
    emit changed();
}

void KeyFetcher::endGettingKeySoon()
{
    // The queued call has this object as its context, so Qt drops it if the fetcher is destroyed
    // before the event loop gets there.
    QMetaObject::invokeMethod(
        this, [this] { setGettingKey(false); }, Qt::QueuedConnection);
}

void KeyFetcher::showKeyError(const QString &message, const QString &title)
{
    // The message outlives the dialog: keyError() returns it until the next getVPNKey gets past
    // the gate and resets it. The switch is not moved here but in the callback handed to the
    // dialog.
    m_keyError = message;
    m_services.present(HomeDialogs::homeKeyError(message, title, [this] { m_switchPosition.setConnected(false); }));
}

QCoro::Task<> KeyFetcher::getVPNKey()
{
    if (m_isGettingKey) co_return;
    QPointer<KeyFetcher> self(this);
    // False covers three cases: permission denied, a question just put to the user, and the
    // fetcher gone. In the first two the gate has already presented its dialog, so only the switch
    // has to go back.
    const bool allowed = co_await pushPermissionGate();
    if (!self) co_return;
    if (!allowed) {
        m_switchPosition.setConnected(false);
        co_return;
    }
    // Checked a second time because the busy flag is not yet set during the gate: two calls can
    // wait there together, and the first to get through makes the other stop here.
    if (m_isGettingKey) co_return;
    m_keyError.reset();
    setGettingKey(true);

    // These two hold the outcome past the try block, so the lifetime check comes before any
    // handling. An exception of another type leaves both empty, which ends in the connection text
    // below.
    std::optional<api::VPNKeyResponse> answer;
    std::optional<api::APIError> apiError;
    try {
        answer = co_await m_services.api().getKey();
    } catch (const api::APIError &e) {
        apiError = e;
    } catch (...) {
    }
    if (!self) co_return;

    if (apiError) {
        keyErrorText(*apiError);
    } else if (!answer) {
        showKeyError(QStringLiteral("Проверьте подключение к интернету и повторите попытку"), kKeyErrorTitle);
    } else if (answer->result == 500) {
        // Result 500 is tested before the error field, so an answer with both shows its message
        // and title. Each of the two falls back by itself: a message without a title appears under
        // the standard title.
        showKeyError(trimmedServerMessage({answer->message}).value_or(QStringLiteral("Не удалось получить ключ")),
                     trimmedServerMessage({answer->title}).value_or(kKeyErrorTitle));
    } else if (const auto error = trimmedServerMessage({answer->error})) {
        showKeyError(*error, kKeyErrorTitle);
    } else if (!answer->keyData || answer->keyData->isEmpty()) {
        showKeyError(QStringLiteral("Сервер не предоставил конфигурацию VPN"), kKeyErrorTitle);
    } else {
        HomeTunnel &tunnel = m_services.tunnel();
        const bool installed = co_await tunnel.installConfiguration(*answer->keyData);
        if (!self) co_return;
        if (installed) {
            // The busy flag is still set during the connect, so another getVPNKey or placeholder
            // run started meanwhile returns at once.
            co_await tunnel.connect(false);
            if (!self) co_return;
        } else {
            onKeyInstallFailed();
        }
    }
    // The error branches come through here too. A branch that returned earlier with the fetcher
    // alive would leave the flag set and block later fetches.
    endGettingKeySoon();
}

void KeyFetcher::onKeyInstallFailed()
{
    // A retry repeats the whole of getVPNKey, with gate and fetch, not just the install. It has an
    // effect only once the busy flag is cleared, which happens after this method has returned.
    const auto retry = [this] { platform::startTask(this, [this]() -> QCoro::Task<> { co_await getVPNKey(); }); };
    if (m_services.tunnel().isPermissionDenied())
        m_hooks.permissionDenied(retry);
    else if (m_services.tunnel().extensionNeedsApproval())
        m_hooks.needsApproval(retry);
    else
        showKeyError(QStringLiteral("Не удалось установить конфигурацию VPN"), kKeyErrorTitle);
}

void KeyFetcher::keyErrorText(const api::APIError &error)
{
    // A title from the service means its message is shown unchanged; without one the text is
    // chosen by the error's code and goes under the standard title.
    if (const auto title = trimmedServerMessage({error.title})) {
        showKeyError(error.message, *title);
        return;
    }
    const QString text =
        textForCode(error.code, {QStringLiteral("Ошибка запроса. Попробуйте снова или обратитесь в поддержку."),
                                 QStringLiteral("Проверьте подключение к интернету и повторите попытку"),
                                 QStringLiteral("Ошибка обработки данных от сервера"),
                                 QStringLiteral("Не удалось получить ключ. Попробуйте позже.")});
    showKeyError(text, kKeyErrorTitle);
}

void KeyFetcher::showPushDenied()
{
    m_services.present(HomeDialogs::homePushDenied(
        [this] {
            // Noted before the settings open, so that handleActivation finds it when the
            // application becomes active again.
            m_awaitingNotificationSettings = true;
            m_services.env().push->openNotificationSettings();
            m_switchPosition.setConnected(false);
        },
        [this] { m_switchPosition.setConnected(false); }));
}

QCoro::Task<bool> KeyFetcher::pushPermissionGate()
{
    HomePush *push = m_services.env().push;
    // Without a push service there is nothing to ask for, and the gate is open.
    if (!push) co_return true;
    QPointer<KeyFetcher> self(this);
    const PushAuthorization status = co_await push->checkAuthorizationStatus();
    if (!self) co_return false;
    switch (status) {
    case PushAuthorization::Authorized:
    case PushAuthorization::Provisional:
    case PushAuthorization::Ephemeral:
        co_await push->registerIfAuthorized();
        // The registration may outlive the fetcher; false then tells the caller to stop.
        co_return bool(self);
    case PushAuthorization::Denied:
        showPushDenied();
        co_return false;
    case PushAuthorization::NotDetermined:
        break;
    }
    // The gate does not wait for this dialog. It returns false now, and consent continues through
    // waitForPushPermission, which calls getVPNKey again.
    m_services.present(HomeDialogs::homePushPermission(
        [this] {
            // Cleared for each new wait; a cancel left from an earlier one would otherwise discard
            // this answer.
            m_pushWaitCancelled = false;
            m_services.present(HomeDialogs::homePushWaiting([this] { cancelPushWait(); }));
            platform::startTask(this, [this]() -> QCoro::Task<> { co_await waitForPushPermission(); });
        },
        [this] { m_switchPosition.setConnected(false); }));
    co_return false;
}

QCoro::Task<> KeyFetcher::waitForPushPermission()
{
    HomePush *push = m_services.env().push;
    if (!push) co_return;
    QPointer<KeyFetcher> self(this);
    const bool granted = co_await push->requestAuthorization();
    if (!self) co_return;
    m_services.overlays().dismissDialog(QStringLiteral("home_push_waiting"));
    // The cancel has already turned the switch off, so a late answer is dropped, even a grant.
    if (m_pushWaitCancelled) co_return;
    if (granted) {
        // Starts from the top, so the gate reads the status again before the fetch.
        co_await getVPNKey();
        co_return;
    }
    m_switchPosition.setConnected(false);
    showPushDenied();
}

void KeyFetcher::cancelPushWait()
{
    // The pending system request is not stopped; the flag makes waitForPushPermission ignore its
    // result.
    m_pushWaitCancelled = true;
    m_switchPosition.setConnected(false);
}

void KeyFetcher::handleActivation()
{
    // The flag serves one activation only: it is cleared before the check starts, so later
    // activations do nothing until the settings are opened from the dialog again.
    if (!m_awaitingNotificationSettings) return;
    m_awaitingNotificationSettings = false;
    platform::startTask(this, [this]() -> QCoro::Task<> { co_await resumeAfterNotificationSettings(); });
}

QCoro::Task<> KeyFetcher::resumeAfterNotificationSettings()
{
    HomePush *push = m_services.env().push;
    if (!push) co_return;
    QPointer<KeyFetcher> self(this);
    const PushAuthorization status = co_await push->checkAuthorizationStatus();
    if (!self || status != PushAuthorization::Authorized) co_return;
    // The denied dialog turned the switch off on the way to the settings; it is turned on again
    // before its action runs.
    m_switchPosition.setConnected(true);
    m_hooks.switchAction();
}

// --- Placeholder profile ------------------------------------------------------------------------

QString KeyFetcher::placeholderConfig(const QString &privateKey, const QString &presharedKey, const QString &peerKey,
                                      const QString &endpoint)
{
    if (privateKey.isEmpty() || presharedKey.isEmpty() || peerKey.isEmpty() || endpoint.isEmpty()) return {};
    // The peer key fills %2 and the preshared key %3, the reverse of the parameter order. One
    // arg() call with all four values substitutes in a single pass, so a percent sign and digit
    // inside a value are not taken for a placeholder.
    return QStringLiteral("[Interface]\n"
                          "Address = 10.7.0.97/21\n"
                          "DNS = 8.8.8.8, 8.8.4.4\n"
                          "PrivateKey = %1\n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = %2\n"
                          "PresharedKey = %3\n"
                          "AllowedIPs = 0.0.0.0/0, ::/0\n"
                          "Endpoint = %4\n"
                          "PersistentKeepalive = 25")
        .arg(privateKey, peerKey, presharedKey, endpoint);
}

QCoro::Task<> KeyFetcher::runPlaceholderKeyFlow()
{
    const QString config = m_services.env().placeholderConfig;
    // No await lies between this test and setting the flag, so two runs cannot both get past it.
    if (m_isGettingKey || config.isEmpty()) co_return;
    setGettingKey(true);
    QPointer<KeyFetcher> self(this);
    HomeTunnel &tunnel = m_services.tunnel();
    const bool installed = co_await tunnel.installConfiguration(config);
    if (!self) co_return;
    if (installed) {
        co_await tunnel.connect(false);
        if (!self) co_return;
    } else if (tunnel.isPermissionDenied()) {
        m_hooks.permissionDenied(
            [this] { platform::startTask(this, [this]() -> QCoro::Task<> { co_await runPlaceholderKeyFlow(); }); });
    }
    endGettingKeySoon();
}

} // namespace home
