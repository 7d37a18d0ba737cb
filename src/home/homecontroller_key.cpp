/*
 * Gets a VPN key from the server, installs it as the tunnel's profile and connects, and later
 * replaces or removes that profile when the server's answer no longer matches it. A fetch passes
 * the push permission gate, then the request, then install and connect; failures end in a dialog.
 * A server change, started by the user or by a differing key, disconnects, installs the new
 * configuration, reconnects and closes through finishServerChange. The flows keep out of each
 * other's way through m_isGettingKey, m_serverChangeUI and the tunnel's server change flag. They
 * are coroutines that can outlive the controller, so they test a QPointer after waiting, before
 * touching members again.
 */
#include "diagnostics/analyticsmanager.h"
#include "health/healthprotocols.h"
#include "home/homecontroller.h"
#include "home/homedialogs.h"
#include "home/hometext.h"
#include "platform/http/transport.h"
#include "tunnel/wgconfig.h"
#include "ui/overlay/overlaycenter.h"

// The VPN key: the first fetch, the check of the installed key against the server's, the server
// change and the placeholder profile.
namespace home {

using namespace std::chrono_literals;

namespace {

// Used where the server's answer brings no usable title of its own.
const QString kKeyErrorTitle = QStringLiteral("Ошибка получения ключа");

// The texts of an API error code that differ between the key fetch and the server change.
struct CodeTexts {
    // Callers fill the struct by position, so the order of the four fields matters: bad request,
    // network, decode, anything else.
    QString badRequest;
    QString network;
    QString decode;
    QString other;
};

// Codes whose advice is the same for both flows are answered here, the others from the caller's
// texts. The comparison is exact and case sensitive, and an unknown or empty code ends at
// texts.other, so the user still gets a message.
QString textForCode(const QString &code, const CodeTexts &texts)
{
    if (code == QLatin1String("RATE_LIMIT"))
        return QStringLiteral("Слишком много запросов. Пожалуйста, подождите немного и попробуйте снова.");
    if (code == QLatin1String("SERVER_OVERLOAD"))
        return QStringLiteral("Сервер перегружен. Попробуйте через несколько минут.");
    if (code == QLatin1String("BAD_REQUEST")) return texts.badRequest;
    if (code == QLatin1String("UNAUTHORIZED") || code == QLatin1String("FORBIDDEN"))
        return QStringLiteral("Ошибка авторизации. Перезапустите приложение и попробуйте снова.");
    if (code == QLatin1String("NETWORK_ERROR")) return texts.network;
    if (code == QLatin1String("DECODE_ERROR")) return texts.decode;
    return texts.other;
}

} // namespace

// --- Key fetch ----------------------------------------------------------------------------------

void HomeController::showKeyError(const QString &message, const QString &title)
{
    // Kept apart from the dialog, so the error outlives it; the next fetch clears it in getVPNKey.
    m_keyError = message;
    // The switch goes back to off in the dialog's callback, not here, so until then it keeps its
    // position.
    present(HomeDialogs::homeKeyError(message, title, [this] { setSwitchVisual(false); }));
}

// Runs the whole first fetch. A refused gate turns the switch off and ends the run; the gate's own
// dialogs then decide whether a new run starts. Otherwise one request is made and its outcome is
// sorted from the most specific failure down to a usable key.
QCoro::Task<> HomeController::getVPNKey()
{
    if (m_isGettingKey) co_return;
    // The controller may be destroyed while the coroutine is suspended. The pointer then reads
    // null, and the coroutine must return without using this.
    QPointer<HomeController> self(this);
    const bool allowed = co_await pushPermissionGate();
    if (!self) co_return;
    if (!allowed) {
        setSwitchVisual(false);
        co_return;
    }
    // Asked a second time because the gate suspends: another call may have passed it meanwhile and
    // begun its own fetch. Between this test and the assignment nothing suspends, so a single
    // fetch gets through.
    if (m_isGettingKey) co_return;
    m_isGettingKey = true;
    m_keyError.reset();
    changed();

    // The two optionals hold three outcomes: an API error, an answer, or neither. Neither means
    // that something else was thrown, and it is shown as a connection problem.
    std::optional<api::VPNKeyResponse> answer;
    std::optional<api::APIError> apiError;
    try {
        answer = co_await api().getKey();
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
        // The 500 here is a field of an answer that did arrive, not a thrown error, so the
        // server's own message and title are preferred, with the built-in texts as a fallback.
        showKeyError(trimmedServerMessage({answer->message}).value_or(QStringLiteral("Не удалось получить ключ")),
                     trimmedServerMessage({answer->title}).value_or(kKeyErrorTitle));
    } else if (const auto error = trimmedServerMessage({answer->error})) {
        showKeyError(*error, kKeyErrorTitle);
    } else if (!answer->keyData || answer->keyData->isEmpty()) {
        showKeyError(QStringLiteral("Сервер не предоставил конфигурацию VPN"), kKeyErrorTitle);
    } else {
        // The key data is handed over as a complete configuration. Connecting makes sense only
        // after the install has succeeded.
        const bool installed = co_await tunnel().installConfiguration(*answer->keyData);
        if (!self) co_return;
        if (installed) {
            co_await tunnel().connect(false);
            if (!self) co_return;
        } else {
            onKeyInstallFailed();
        }
    }
    // The flag is cleared in a later turn of the event loop, so this run still counts as busy
    // until its coroutine has finished. Because this is the context object, Qt drops the call if
    // the controller is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_isGettingKey = false;
            changed();
        },
        Qt::QueuedConnection);
}

// Looks for a cause the user can remove before falling back to a plain error: first the denied VPN
// permission, then an extension waiting for approval.
void HomeController::onKeyInstallFailed()
{
    if (tunnel().isPermissionDenied()) {
        // The callback repeats the complete fetch, with the gate and a new server request, instead
        // of keeping the key that could not be installed.
        showVPNPermissionDialog([this] { launch([this]() -> QCoro::Task<> { co_await getVPNKey(); }); });
    } else if (tunnel().extensionNeedsApproval()) {
        // The retry is stored rather than tied to the dialog, whose action only opens the
        // settings. Approval happens outside this flow, so the fetch has to be resumed from
        // elsewhere.
        m_sysextApprovalResume = [this] { launch([this]() -> QCoro::Task<> { co_await getVPNKey(); }); };
        present(HomeDialogs::homeSysextApproval([this] {
            if (m_env.openExtensionSettings) m_env.openExtensionSettings();
        }));
    } else {
        showKeyError(QStringLiteral("Не удалось установить конфигурацию VPN"), kKeyErrorTitle);
    }
}

// A title from the server means the error was worded for the user, so its message is shown
// unchanged. Without one, the text is chosen by the error code.
void HomeController::keyErrorText(const api::APIError &error)
{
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

// Returns true only when the fetch may go on at once. False covers a refusal, a destroyed
// controller and a question still open on screen; in that last case waitForPushPermission starts
// the fetch anew after a grant.
QCoro::Task<bool> HomeController::pushPermissionGate()
{
    // Where no push service is supplied there is nothing to ask for, and the gate stands open.
    if (!m_env.push) co_return true;
    QPointer<HomeController> self(this);
    const PushAuthorization status = co_await m_env.push->checkAuthorizationStatus();
    if (!self) co_return false;
    switch (status) {
    case PushAuthorization::Authorized:
    case PushAuthorization::Provisional:
    case PushAuthorization::Ephemeral:
        // Registration is awaited before the fetch continues. Its result does not influence the
        // gate; only the controller's survival does.
        co_await m_env.push->registerIfAuthorized();
        co_return bool(self);
    case PushAuthorization::Denied:
        present(HomeDialogs::homePushDenied(
            [this] {
                // Notes that the user was sent to the notification settings, so that the return
                // can be recognised; resumeAfterNotificationSettings is the continuation for that
                // case.
                m_awaitingNotificationSettings = true;
                m_env.push->openNotificationSettings();
                setSwitchVisual(false);
            },
            [this] { setSwitchVisual(false); }));
        co_return false;
    case PushAuthorization::NotDetermined:
        break;
    }
    present(HomeDialogs::homePushPermission(
        [this] {
            // Must be reset before the waiting dialog appears. A cancellation left over from an
            // earlier attempt would make waitForPushPermission ignore the new answer.
            m_pushWaitCancelled = false;
            present(HomeDialogs::homePushWaiting([this] { cancelPushWait(); }));
            launch([this]() -> QCoro::Task<> { co_await waitForPushPermission(); });
        },
        [this] { setSwitchVisual(false); }));
    co_return false;
}

// Waits for the system's answer while the waiting dialog is on screen. A grant leads back into
// getVPNKey, which reads the permission status afresh; a refusal offers the notification settings.
QCoro::Task<> HomeController::waitForPushPermission()
{
    if (!m_env.push) co_return;
    QPointer<HomeController> self(this);
    const bool granted = co_await m_env.push->requestAuthorization();
    if (!self) co_return;
    overlays().dismissDialog(QStringLiteral("home_push_waiting"));
    // After a cancel even a grant starts nothing. The switch has already been turned off by
    // cancelPushWait.
    if (m_pushWaitCancelled) co_return;
    if (granted) {
        co_await getVPNKey();
        co_return;
    }
    setSwitchVisual(false);
    present(HomeDialogs::homePushDenied(
        [this] {
            m_awaitingNotificationSettings = true;
            m_env.push->openNotificationSettings();
            setSwitchVisual(false);
        },
        [this] { setSwitchVisual(false); }));
}

// The system request itself cannot be withdrawn here and keeps running. The flag only tells
// waitForPushPermission to discard the answer when it comes.
void HomeController::cancelPushWait()
{
    m_pushWaitCancelled = true;
    setSwitchVisual(false);
}

// Continues the switch action after a visit to the notification settings, if the permission is now
// Authorized. Any other status leaves the switch as it is.
QCoro::Task<> HomeController::resumeAfterNotificationSettings()
{
    if (!m_env.push) co_return;
    QPointer<HomeController> self(this);
    const PushAuthorization status = co_await m_env.push->checkAuthorizationStatus();
    if (!self || status != PushAuthorization::Authorized) co_return;
    // The denied dialog turned the switch off when it opened the settings, so it is shown as on
    // again before the action is repeated.
    setSwitchVisual(true);
    handleSwitchAction();
}

// --- Placeholder profile ------------------------------------------------------------------------

QString HomeController::placeholderConfig(const QString &privateKey, const QString &presharedKey,
                                          const QString &peerKey, const QString &endpoint)
{
    // One missing part makes the whole result empty, rather than a profile with a blank value that
    // would look complete.
    if (privateKey.isEmpty() || presharedKey.isEmpty() || peerKey.isEmpty() || endpoint.isEmpty()) return {};
    // The values go in by marker number, not in parameter order: the peer key is %2 and the
    // preshared key %3, though the parameters come the other way round. The single arg call with
    // four strings replaces the markers in one pass, so a percent sign inside a value is not
    // expanded again.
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

// Installs the configured placeholder profile and connects, without the push gate or a server
// request. It shares m_isGettingKey with getVPNKey, so the two cannot run side by side. An empty
// placeholder turns the flow off.
QCoro::Task<> HomeController::runPlaceholderKeyFlow()
{
    if (m_isGettingKey || m_env.placeholderConfig.isEmpty()) co_return;
    m_isGettingKey = true;
    changed();
    QPointer<HomeController> self(this);
    const bool installed = co_await tunnel().installConfiguration(m_env.placeholderConfig);
    if (!self) co_return;
    if (installed) {
        co_await tunnel().connect(false);
        if (!self) co_return;
    } else if (tunnel().isPermissionDenied()) {
        // The retry returns to this flow, not to getVPNKey, so the placeholder stays the profile
        // being installed.
        showVPNPermissionDialog([this] { launch([this]() -> QCoro::Task<> { co_await runPlaceholderKeyFlow(); }); });
    }
    // Cleared through the event loop for the same reason as in getVPNKey.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_isGettingKey = false;
            changed();
        },
        Qt::QueuedConnection);
}

// --- Key check ----------------------------------------------------------------------------------

QCoro::Task<> HomeController::checkAndUpdateVPNKey(api::APIResponse response)
{
    // No check runs while m_cceptBool is set, which parseSwitchConfig takes from the server's
    // isActive, nor during a server change or a self-heal, since those may replace the profile
    // themselves.
    if (m_cceptBool || m_serverChangeUI.kind != ServerChangeUI::Kind::Idle || tunnel().selfHealInProgress()) co_return;
    // The reference stays valid across the waits below because response is taken by value and
    // lives in the coroutine's frame.
    const auto &keyData = response.main.keyData;
    if (keyData && !keyData->isEmpty()) {
        // A key is only compared with a profile that exists. Without one nothing is installed from
        // here; the first install belongs to getVPNKey.
        if (tunnel().isConfigured()) co_await checkKeyByFullConfig(*keyData, response);
        co_return;
    }
    if (!tunnel().isConfigured()) co_return;
    QPointer<HomeController> self(this);
    const auto state = tunnel().connectionState();
    // An answer without a key means the installed profile has to go. A running tunnel is stopped
    // first and given half a second to settle before its profile is taken away.
    if (state == ConnectionState::Connected || state == ConnectionState::Connecting) {
        co_await disconnectIfActive();
        if (!self) co_return;
        co_await platform::sleepFor(500ms, {}, scheduler());
        if (!self) co_return;
    }
    co_await removeProfileForMissingKey();
}

// Removes the profile with one repeat. If the first removal holds, one check and the closing check
// follow. If the profile is still there after a second, it is removed again, given another second
// and checked once more.
QCoro::Task<> HomeController::removeProfileForMissingKey()
{
    QPointer<HomeController> self(this);
    const auto reason = QStringLiteral("key_null");
    co_await tunnel().removeConfiguration(reason);
    if (!self) co_return;
    co_await platform::sleepFor(1000ms, {}, scheduler());
    if (!self) co_return;
    bool exists = co_await tunnel().checkConfigurationExists();
    if (!self) co_return;
    if (exists) {
        co_await tunnel().removeConfiguration(reason);
        if (!self) co_return;
        co_await platform::sleepFor(1000ms, {}, scheduler());
        if (!self) co_return;
        co_await tunnel().checkConfigurationExists();
        if (!self) co_return;
    }
    // This last check alone decides the configured flag, so a profile that survived both removals
    // is still reported as configured.
    exists = co_await tunnel().checkConfigurationExists();
    if (!self) co_return;
    tunnel().setConfigured(exists);
}

// Compares the installed profile with the server's key and replaces it only when they differ. With
// the VPN on, that becomes a visible server change with a reconnect; with the VPN off, the new
// profile is installed quietly. Both parameters are copies because the coroutine outlives the
// caller's expression.
QCoro::Task<> HomeController::checkKeyByFullConfig(QString keyData, api::APIResponse response)
{
    QPointer<HomeController> self(this);
    const auto installed = co_await tunnel().installedConfiguration();
    if (!self || !installed) co_return;
    if (!tunnel::wgConfigDifference(*installed, keyData)) co_return;
    // The conditions are tested again because reading the installed profile suspended this
    // coroutine, and a server change or key fetch may have begun meanwhile.
    if (m_serverChangeUI.kind != ServerChangeUI::Kind::Idle || tunnel().selfHealInProgress() || m_isGettingKey)
        co_return;
    const auto &keyIP = response.main.keyIP;
    // The address shown to the user is the server's keyIP, else the endpoint read from the new
    // configuration, else an empty string.
    const QString newIP = keyIP && !keyIP->isEmpty() ? *keyIP : tunnel::wgEndpoint(keyData).value_or(QString());
    const auto state = tunnel().connectionState();
    const bool active = state == ConnectionState::Connected || state == ConnectionState::Connecting;
    log(SupportLog::Event::ServerChange,
        QStringLiteral("key_ip vpn=") + (active ? QStringLiteral("on") : QStringLiteral("off")));
    if (active) {
        m_connectFailedDuringServerChange = false;
        setServerChangeUI(ServerChangeUI::busy(QStringLiteral("Обновляем сервер…")));
        if (auto *e = engine()) e->resetHealth(health::SmartStatusResetReason::ServerChange);
        // Set before the coroutine below takes the tunnel down, so its disconnect already falls
        // within the server change. finishServerChange is the matching end.
        tunnel().setServerChangeInProgress(true);
        // Launched rather than awaited: loadMainAPI waits for this check, and would otherwise hold
        // back the payment outcome and its loading flags until the reconnect was over.
        launch([this, keyData, newIP]() -> QCoro::Task<> { co_await applyKeyIpChange(keyData, newIP); });
        co_return;
    }
    const bool ok = co_await tunnel().installConfiguration(keyData);
    if (self && !ok) log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail install"));
}

// Polls the connection state every kPoll until it is Disconnected or the limit has passed. False
// also means that the controller is gone, so callers test their own pointer before believing the
// result.
QCoro::Task<bool> HomeController::waitUntilDisconnected(platform::Duration limit)
{
    QPointer<HomeController> self(this);
    const QDateTime deadline = clock().now().addMSecs(limit.count());
    while (true) {
        // The deadline is tested first but still answers with the current state. A disconnect that
        // finished during the last sleep therefore counts, even when that sleep ran past the
        // limit.
        if (clock().now() >= deadline) co_return tunnel().connectionState() == ConnectionState::Disconnected;
        if (tunnel().connectionState() == ConnectionState::Disconnected) co_return true;
        co_await platform::sleepFor(kPoll, {}, scheduler());
        if (!self) co_return false;
    }
}

// Carries out the change that checkKeyByFullConfig announced. Each way out with a living
// controller passes finishServerChange, without which the server change would stay marked as
// running.
QCoro::Task<> HomeController::applyKeyIpChange(QString keyData, QString newIP)
{
    QPointer<HomeController> self(this);
    const QString failText =
        QStringLiteral("Сервер обновлён, но подключить VPN не удалось. Попробуйте включить VPN снова.");
    co_await disconnectIfActive();
    if (!self) co_return;
    // The result is not used: after three seconds at most the install is tried anyway, and a
    // tunnel still going down is dealt with after it.
    co_await waitUntilDisconnected(3000ms);
    if (!self) co_return;
    const bool ok = co_await tunnel().installConfiguration(keyData);
    if (!self) co_return;
    if (!ok) {
        log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail install"));
        handleConnectionFailure(QStringLiteral("Не удалось обновить сервер. Попробуйте включить VPN снова."));
        finishServerChange();
        co_return;
    }
    // A connect is not started on a tunnel that is still shutting down. The new profile is in
    // place by now, so the text says that the server was updated but the connection failed.
    if (tunnel().connectionState() == ConnectionState::Disconnecting) {
        log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail reconnect"));
        handleConnectionFailure(failText);
        finishServerChange();
        co_return;
    }
    setServerChangeUI(ServerChangeUI::busy(QStringLiteral("Подключаемся…")));
    const ReconnectOutcome outcome = co_await reconnectAndWait();
    if (!self) co_return;
    switch (outcome) {
    case ReconnectOutcome::Connected:
        if (auto *e = engine()) e->onServerChangeFinished(true);
        log(SupportLog::Event::ServerChange, QStringLiteral("key_ip ok"));
        toast(QStringLiteral("Сервер обновлён"), ui::OverlayToastStyle::Success);
        // Has to come before finishServerChange, which resets a busy display to idle but leaves a
        // success display standing.
        showServerChangeSuccess(newIP);
        break;
    case ReconnectOutcome::Failed:
        log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail reconnect"));
        // When the flag is set, the failure was already noted during the change, and a second
        // report is left out.
        if (!m_connectFailedDuringServerChange) handleConnectionFailure(failText);
        break;
    case ReconnectOutcome::TimedOut:
        // The attempt is stopped before the failure is reported, so that it does not go on
        // connecting behind the message.
        co_await tunnel().disconnect();
        if (!self) co_return;
        log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail reconnect"));
        handleConnectionFailure(failText);
        break;
    }
    finishServerChange();
}

// Starts a connection and watches it for up to 12 seconds. Disconnected is ambiguous right after
// the start, so it counts as failure only once activity was seen: Disconnected, Connecting,
// Disconnected gives Failed, while Disconnected all the way through gives TimedOut, unless
// m_connectFailedDuringServerChange is set.
QCoro::Task<ReconnectOutcome> HomeController::reconnectAndWait()
{
    QPointer<HomeController> self(this);
    co_await tunnel().connect(false);
    if (!self) co_return ReconnectOutcome::Failed;
    const QDateTime deadline = clock().now().addSecs(12);
    bool sawActivity = false;
    while (true) {
        if (clock().now() >= deadline)
            co_return tunnel().connectionState() == ConnectionState::Connected ? ReconnectOutcome::Connected
                                                                               : ReconnectOutcome::TimedOut;
        switch (tunnel().connectionState()) {
        case ConnectionState::Connected:
            co_return ReconnectOutcome::Connected;
        case ConnectionState::Connecting:
        case ConnectionState::Disconnecting:
            sawActivity = true;
            break;
        case ConnectionState::Disconnected:
            if (sawActivity || m_connectFailedDuringServerChange) co_return ReconnectOutcome::Failed;
            break;
        }
        co_await platform::sleepFor(kPoll, {}, scheduler());
        if (!self) co_return ReconnectOutcome::Failed;
    }
}

// Ends a server change, whatever its result. The state is read at this moment, so the engine hears
// whether the VPN is really up now.
void HomeController::finishServerChange()
{
    if (auto *e = engine()) e->onServerChangeFinished(tunnel().connectionState() == ConnectionState::Connected);
    // Without an engine nobody else clears the flag.
    if (!engine()) tunnel().setServerChangeInProgress(false);
    // Only a busy display is cleared. A success shown just before stays until its own timer
    // removes it.
    if (m_serverChangeUI.isBusy()) setServerChangeUI(ServerChangeUI::idle());
}

void HomeController::showServerChangeSuccess(std::optional<QString> newIP)
{
    setServerChangeUI(ServerChangeUI::success(std::move(newIP)));
    // Ties the timer to this one display. If a second success appears while the first is still
    // held, the counter goes from 1 to 2, the first timer finds 2 instead of its 1 and does
    // nothing, and the second success gets its full time.
    const qint64 gen = ++m_serverChangeSuccessGen;
    after(kSuccessHold, [this, gen] {
        if (m_serverChangeSuccessGen == gen && m_serverChangeUI.kind == ServerChangeUI::Kind::Success)
            setServerChangeUI(ServerChangeUI::idle());
    });
}

void HomeController::showServerChangeDialog(const QString &message, const QString &title)
{
    present(HomeDialogs::homeServerChangeError(message, title));
}

// Chooses the text as keyErrorText does, but the dialog leaves the switch alone, since a failed
// change says nothing about its position.
void HomeController::showServerChangeError(const api::APIError &error)
{
    if (const auto title = trimmedServerMessage({error.title})) {
        showServerChangeDialog(error.message, *title);
        return;
    }
    const QString text =
        textForCode(error.code, {QStringLiteral("Ошибка запроса. Попробуйте позже или обратитесь в поддержку."),
                                 QStringLiteral("Не удалось связаться с сервером. Проверьте подключение к интернету."),
                                 QStringLiteral("Ошибка обработки ответа сервера"),
                                 QStringLiteral("Не удалось сменить сервер. Попробуйте позже.")});
    showServerChangeDialog(text);
}

// --- Server change ------------------------------------------------------------------------------

QCoro::Task<> HomeController::changeServerAction()
{
    // The refusals come before any state is changed, so they need no finishServerChange.
    if (m_switchState == QLatin1String("exp")) {
        showServerChangeDialog(QStringLiteral("Для смены сервера требуется активная подписка"));
        co_return;
    }
    if (!isSwitchEnabled()) {
        if (m_serverChangeUI.isBusy())
            showServerChangeDialog(QStringLiteral("Дождитесь завершения смены сервера."));
        else if (m_isGettingKey)
            showServerChangeDialog(QStringLiteral("Дождитесь установки ключа VPN."));
        co_return;
    }

    QPointer<HomeController> self(this);
    const auto logLine = [this](const QString &text) { log(SupportLog::Event::ServerChange, text); };
    // From the moment the server change flag is set, each exit with a living controller must call
    // this. The queued call lets the rest of the coroutine run first, and Qt discards it if the
    // controller is destroyed.
    const auto finish = [this] {
        QMetaObject::invokeMethod(
            this, [this] { finishServerChange(); }, Qt::QueuedConnection);
    };
    // Read once at the start, so altering the setting during the change does not affect this run.
    const bool autoReconnect = isServerChangeAutoReconnectEnabled();
    const ConnectionState stateAtStart = tunnel().connectionState();
    m_connectFailedDuringServerChange = false;
    if (auto *e = engine()) e->resetHealth(health::SmartStatusResetReason::ServerChange);
    tunnel().setServerChangeInProgress(true);
    setServerChangeUI(ServerChangeUI::busy(stateAtStart == ConnectionState::Disconnected
                                               ? QStringLiteral("Меняем сервер…")
                                               : QStringLiteral("Отключаем VPN…")));
    // Has to be read before the install below, which replaces the profile the old address comes
    // from. It is needed later for the analytics event.
    const auto oldIP = co_await tunnel().serverAddress();
    if (!self) co_return;
    log(SupportLog::Event::ServerChange, QString());

    if (stateAtStart != ConnectionState::Disconnected) {
        co_await disconnectIfActive();
        if (!self) co_return;
        const bool down = co_await waitUntilDisconnected(3000ms);
        if (!self) co_return;
        // Unlike in applyKeyIpChange, a tunnel that will not go down ends the change here, before
        // the server has been asked for anything.
        if (!down) {
            logLine(QStringLiteral("fail disconnect"));
            showServerChangeDialog(QStringLiteral("Не удалось отключить VPN. Попробуйте ещё раз."));
            finish();
            co_return;
        }
    }

    setServerChangeUI(ServerChangeUI::busy(QStringLiteral("Меняем сервер…")));
    std::optional<api::VPNKeyResponse> answer;
    std::optional<api::APIError> apiError;
    bool timedOut = false;
    // Each catch leaves a different trace: an API error keeps its code, an HTTP error only tells
    // whether it was a timeout, and anything else leaves both unset. The last two share the branch
    // for a missing answer.
    try {
        answer = co_await api().changeServer();
    } catch (const api::APIError &e) {
        apiError = e;
    } catch (const platform::http::Error &e) {
        timedOut = e.is(platform::http::UrlError::TimedOut);
    } catch (...) {
    }
    if (!self) co_return;
    if (apiError) {
        // The code becomes part of the log line, for example "fail api_RATE_LIMIT".
        logLine(QStringLiteral("fail api_") + apiError->code);
        showServerChangeError(*apiError);
        finish();
        co_return;
    }
    if (!answer) {
        logLine(timedOut ? QStringLiteral("fail api_timeout") : QStringLiteral("fail exception"));
        showServerChangeDialog(
            timedOut ? QStringLiteral("Превышено время ожидания. Проверьте подключение к интернету.")
                     : QStringLiteral("Не удалось связаться с сервером. Проверьте подключение к интернету."));
        finish();
        co_return;
    }
    if (answer->result == 500) {
        logLine(QStringLiteral("fail server_500"));
        showServerChangeDialog(
            trimmedServerMessage({answer->message}).value_or(QStringLiteral("Не удалось сменить сервер")),
            trimmedServerMessage({answer->title}).value_or(QStringLiteral("Ошибка смены сервера")));
        finish();
        co_return;
    }
    // A refusal ends the change here only if it carries an error text. Without one, the presence
    // of key data decides below.
    if (answer->success == false) {
        if (const auto error = trimmedServerMessage({answer->error})) {
            showServerChangeDialog(*error);
            finish();
            co_return;
        }
    }
    if (!answer->keyData || answer->keyData->isEmpty()) {
        logLine(QStringLiteral("fail no_key"));
        showServerChangeDialog(QStringLiteral("Сервер не предоставил новую конфигурацию"));
        finish();
        co_return;
    }

    const bool installed = co_await tunnel().installConfiguration(*answer->keyData);
    if (!self) co_return;
    if (!installed) {
        if (tunnel().isPermissionDenied()) {
            logLine(QStringLiteral("fail permission_denied"));
            // The retry fetches the key instead of asking for yet another server, because the
            // server has already answered this change.
            showVPNPermissionDialog([this] { launch([this]() -> QCoro::Task<> { co_await getVPNKey(); }); });
        } else if (tunnel().extensionNeedsApproval()) {
            logLine(QStringLiteral("fail sysext_approval"));
        } else {
            logLine(QStringLiteral("fail install"));
            showServerChangeDialog(QStringLiteral("Не удалось установить новую конфигурацию VPN"));
        }
        finish();
        co_return;
    }

    std::optional<QString> newIP;
    bool readFromProfile = false;
    if (answer->keyIP && !answer->keyIP->isEmpty()) {
        newIP = answer->keyIP;
    } else {
        readFromProfile = true;
        // Read after the install, so it is the address of the new profile. If the profile yields
        // none either, the event reports "random".
        newIP = co_await tunnel().serverAddress();
        if (!self) co_return;
    }
    analytics().trackServerSwitch(oldIP, newIP.value_or(readFromProfile ? QStringLiteral("random") : QString()));

    // Without automatic reconnect the change is complete once the profile is installed, and the
    // VPN stays off.
    if (!autoReconnect) {
        logLine(QStringLiteral("ok"));
        showServerChangeSuccess(newIP);
        finish();
        co_return;
    }
    const QString failText =
        QStringLiteral("Сервер сменён, но подключить VPN не удалось. Попробуйте включить VPN снова.");
    if (tunnel().connectionState() == ConnectionState::Disconnecting) {
        logLine(QStringLiteral("fail reconnect"));
        handleConnectionFailure(failText);
        finish();
        co_return;
    }
    setServerChangeUI(ServerChangeUI::busy(QStringLiteral("Подключаемся…")));
    const ReconnectOutcome outcome = co_await reconnectAndWait();
    if (!self) co_return;
    switch (outcome) {
    case ReconnectOutcome::Connected:
        if (auto *e = engine()) e->onServerChangeFinished(true);
        logLine(QStringLiteral("ok"));
        // Shown before the queued finish runs, which then finds a success display and leaves it in
        // place.
        showServerChangeSuccess(newIP);
        break;
    case ReconnectOutcome::Failed:
        logLine(QStringLiteral("fail reconnect"));
        if (!m_connectFailedDuringServerChange) handleConnectionFailure(failText);
        break;
    case ReconnectOutcome::TimedOut:
        // As in applyKeyIpChange, a late connection must not follow the failure message.
        co_await tunnel().disconnect();
        if (!self) co_return;
        logLine(QStringLiteral("fail reconnect"));
        handleConnectionFailure(QStringLiteral("Не удалось подключиться к VPN. Попробуйте снова или смените сервер."));
        break;
    }
    finish();
}

} // namespace home
