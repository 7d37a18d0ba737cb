/*
 * Moves the VPN to a new key, either on the user's request through changeServerAction() or because
 * checkAndUpdateVPNKey() finds that a new answer differs from the installed configuration. Both
 * paths install the key and, when a connection is wanted, meet in reconnectAfterChange(). The busy
 * chip works as a lock that keeps reconnect() and the key check out, so a path that sets it must
 * end in finish() or finishSoon(). Any co_await may outlive the object, hence the QPointer test
 * before members are touched again.
 */
#include "home/serverchangeflow.h"

#include "diagnostics/analyticsmanager.h"
#include "health/healthprotocols.h"
#include "home/homedialogs.h"
#include "home/homeservices.h"
#include "home/hometext.h"
#include "home/keyerrortexts.h"
#include "home/keyfetcher.h"
#include "home/serverchangechip.h"
#include "platform/http/transport.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/wgconfig.h"

#include <QPointer>

namespace home {

using namespace std::chrono_literals;

ServerChangeFlow::ServerChangeFlow(const HomeServices &services, ServerChangeChip &chip, KeyFetcher &keys, Hooks hooks,
                                   QObject *parent)
    : QObject(parent), m_services(services), m_chip(chip), m_keys(keys), m_hooks(std::move(hooks))
{
}

// No answer yet, or an answer without the setting, counts as off.
bool ServerChangeFlow::autoReconnectEnabled() const
{
    const auto response = m_services.api().currentResponse();
    return response && response->main.serverChangeAutoReconnect.value_or(false);
}

void ServerChangeFlow::noteConnectFailed()
{
    // Failures outside a change are ignored. The flag is not cleared when a change ends, so each
    // change resets it at its start.
    if (m_chip.busy()) m_connectFailedDuringChange = true;
}

QCoro::Task<> ServerChangeFlow::reconnect()
{
    HomeTunnel &tunnel = m_services.tunnel();
    if (m_hooks.switchBlocked() || m_chip.busy() || tunnel.selfHealInProgress()) co_return;
    QPointer<ServerChangeFlow> self(this);
    if (tunnel.connectionState() != ConnectionState::Disconnected) {
        co_await m_hooks.disconnect();
        if (!self) co_return;
        // The result is not used: connect() is called even if the tunnel is not down after 3 s.
        co_await waitUntilDisconnected(3000ms);
        if (!self) co_return;
    }
    co_await m_hooks.connect();
}

QCoro::Task<> ServerChangeFlow::checkAndUpdateVPNKey(api::APIResponse response)
{
    // The chip has to be idle, not just free of work: a success still on show also puts the check
    // off until a later call.
    if (m_hooks.accepted() || !m_chip.idle() || m_services.tunnel().selfHealInProgress()) co_return;
    const auto &keyData = response.main.keyData;
    if (keyData && !keyData->isEmpty()) {
        // A key for a tunnel that isn't configured is ignored here; this check only replaces an
        // existing configuration.
        if (m_services.tunnel().isConfigured()) co_await checkKeyByFullConfig(*keyData, response);
        co_return;
    }
    if (!m_services.tunnel().isConfigured()) co_return;
    QPointer<ServerChangeFlow> self(this);
    const auto state = m_services.tunnel().connectionState();
    if (state == ConnectionState::Connected || state == ConnectionState::Connecting) {
        co_await m_hooks.disconnect();
        if (!self) co_return;
        // A fixed pause, not a wait for the state: the profile is removed afterwards whatever the
        // tunnel reports.
        co_await platform::sleepFor(500ms, {}, m_services.scheduler());
        if (!self) co_return;
    }
    co_await removeProfileForMissingKey();
}

// Removes the profile, looks again after a second, and tries a second time if it is still there.
// Both attempts give the same reason.
QCoro::Task<> ServerChangeFlow::removeProfileForMissingKey()
{
    QPointer<ServerChangeFlow> self(this);
    const auto reason = QStringLiteral("key_null");
    co_await m_services.tunnel().removeConfiguration(reason);
    if (!self) co_return;
    co_await platform::sleepFor(1000ms, {}, m_services.scheduler());
    if (!self) co_return;
    bool exists = co_await m_services.tunnel().checkConfigurationExists();
    if (!self) co_return;
    if (exists) {
        co_await m_services.tunnel().removeConfiguration(reason);
        if (!self) co_return;
        co_await platform::sleepFor(1000ms, {}, m_services.scheduler());
        if (!self) co_return;
        co_await m_services.tunnel().checkConfigurationExists();
        if (!self) co_return;
    }
    exists = co_await m_services.tunnel().checkConfigurationExists();
    if (!self) co_return;
    // Takes the result of the last check instead of assuming success. A profile that survived both
    // attempts stays marked as configured, so a later answer without a key can try again.
    m_services.tunnel().setConfigured(exists);
}

QCoro::Task<> ServerChangeFlow::checkKeyByFullConfig(QString keyData, api::APIResponse response)
{
    QPointer<ServerChangeFlow> self(this);
    const auto installed = co_await m_services.tunnel().installedConfiguration();
    if (!self || !installed) co_return;
    // An empty result means that the configurations match and nothing has to be done.
    if (!tunnel::wgConfigDifference(*installed, keyData)) co_return;
    // Tested again because reading the installed configuration suspends; a server change or a key
    // fetch may have begun in between.
    if (!m_chip.idle() || m_services.tunnel().selfHealInProgress() || m_keys.isGettingKey()) co_return;
    const auto &keyIP = response.main.keyIP;
    // The address from the answer comes first, then the endpoint inside the key, then an empty
    // string.
    const QString newIP = keyIP && !keyIP->isEmpty() ? *keyIP : tunnel::wgEndpoint(keyData).value_or(QString());
    const auto state = m_services.tunnel().connectionState();
    const bool active = state == ConnectionState::Connected || state == ConnectionState::Connecting;
    m_services.log(SupportLog::Event::ServerChange,
                   QStringLiteral("key_ip vpn=") + (active ? QStringLiteral("on") : QStringLiteral("off")));
    // The flag, the chip and the tunnel's mark are set before the task starts, so code that runs
    // in between already sees a change in progress. The caller returns at once and does not wait
    // for the change to end.
    if (active) {
        m_connectFailedDuringChange = false;
        m_chip.showBusy(QStringLiteral("Обновляем сервер…"));
        if (HomeHealth *e = m_services.engine()) e->resetHealth(health::SmartStatusResetReason::ServerChange);
        m_services.tunnel().setServerChangeInProgress(true);
        platform::startTask(this,
                            [this, keyData, newIP]() -> QCoro::Task<> { co_await applyKeyIpChange(keyData, newIP); });
        co_return;
    }
    // With the VPN off the key is swapped quietly: no chip, no toast, and a failure is only
    // logged.
    const bool ok = co_await m_services.tunnel().installConfiguration(keyData);
    if (self && !ok) m_services.log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail install"));
}

// Looks at the state every kPoll until the limit. False means either that the time ran out or that
// the object is gone, so callers test their own pointer before they use the result.
QCoro::Task<bool> ServerChangeFlow::waitUntilDisconnected(platform::Duration limit)
{
    QPointer<ServerChangeFlow> self(this);
    const QDateTime deadline = m_services.clock().now().addMSecs(limit.count());
    while (true) {
        // The state is read once more at the deadline, so a tunnel that went down during the last
        // sleep still counts.
        if (m_services.clock().now() >= deadline)
            co_return m_services.tunnel().connectionState() == ConnectionState::Disconnected;
        if (m_services.tunnel().connectionState() == ConnectionState::Disconnected) co_return true;
        co_await platform::sleepFor(kPoll, {}, m_services.scheduler());
        if (!self) co_return false;
    }
}

// Takes the tunnel down, installs the key and connects again. The caller has already made the chip
// busy, so the failure exits here call finish() themselves.
QCoro::Task<> ServerChangeFlow::applyKeyIpChange(QString keyData, QString newIP)
{
    QPointer<ServerChangeFlow> self(this);
    const QString failText =
        QStringLiteral("Сервер обновлён, но подключить VPN не удалось. Попробуйте включить VPN снова.");
    co_await m_hooks.disconnect();
    if (!self) co_return;
    // A timeout is not an error here: the key is installed anyway, and a tunnel still going down
    // is caught after that.
    co_await waitUntilDisconnected(3000ms);
    if (!self) co_return;
    const bool ok = co_await m_services.tunnel().installConfiguration(keyData);
    if (!self) co_return;
    if (!ok) {
        m_services.log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail install"));
        m_hooks.connectionFailure(QStringLiteral("Не удалось обновить сервер. Попробуйте включить VPN снова."));
        finish();
        co_return;
    }
    // The new key is in place, but no connect is tried while the tunnel is still disconnecting.
    if (m_services.tunnel().connectionState() == ConnectionState::Disconnecting) {
        m_services.log(SupportLog::Event::ServerChange, QStringLiteral("key_ip fail reconnect"));
        m_hooks.connectionFailure(failText);
        finish();
        co_return;
    }
    // Failure and timeout share one text, success gets a toast, and the last value makes the
    // cleanup run directly instead of queued.
    const ReconnectSteps steps{QStringLiteral("key_ip "), failText, failText, QStringLiteral("Сервер обновлён"), false};
    co_await reconnectAfterChange(newIP, steps);
}

// Shared end of both kinds of change; the steps hold what differs in log, texts and cleanup. They
// are taken by value because logLine refers to them after the coroutine has been suspended.
QCoro::Task<> ServerChangeFlow::reconnectAfterChange(std::optional<QString> newIP, ReconnectSteps steps)
{
    QPointer<ServerChangeFlow> self(this);
    const auto logLine = [this, &steps](const QString &text) {
        m_services.log(SupportLog::Event::ServerChange, steps.logPrefix + text);
    };
    m_chip.showBusy(QStringLiteral("Подключаемся…"));
    const ReconnectOutcome outcome = co_await reconnectAndWait();
    if (!self) co_return;
    switch (outcome) {
    case ReconnectOutcome::Connected:
        if (HomeHealth *e = m_services.engine()) e->onServerChangeFinished(true);
        logLine(QStringLiteral("ok"));
        if (!steps.successToast.isEmpty()) m_services.toast(steps.successToast, ui::OverlayToastStyle::Success);
        // Replaces the busy state, so the finish() that follows leaves the success on show for its
        // time.
        m_chip.showSuccess(newIP);
        break;
    case ReconnectOutcome::Failed:
        logLine(QStringLiteral("fail reconnect"));
        // When noteConnectFailed() was called during this change, the text is held back so that
        // one failure isn't announced twice.
        if (!m_connectFailedDuringChange) m_hooks.connectionFailure(steps.failText);
        break;
    case ReconnectOutcome::TimedOut:
        // Stops the attempt still under way; otherwise the tunnel might come up after the user was
        // told that it failed.
        co_await m_services.tunnel().disconnect();
        if (!self) co_return;
        logLine(QStringLiteral("fail reconnect"));
        m_hooks.connectionFailure(steps.timeoutText);
        break;
    }
    if (steps.finishAfterReturn)
        finishSoon();
    else
        finish();
}

// Starts the connection and polls for up to 12 s, counted from the return of connect().
QCoro::Task<ReconnectOutcome> ServerChangeFlow::reconnectAndWait()
{
    QPointer<ServerChangeFlow> self(this);
    co_await m_services.tunnel().connect(false);
    if (!self) co_return ReconnectOutcome::Failed;
    const QDateTime deadline = m_services.clock().now().addSecs(12);
    // Just after connect() the state may still read Disconnected because nothing has begun.
    // Disconnected, Connecting, Disconnected gives Failed at the third look; Disconnected
    // throughout gives TimedOut after 12 s, unless a failure was noted.
    bool sawActivity = false;
    while (true) {
        if (m_services.clock().now() >= deadline)
            co_return m_services.tunnel().connectionState() == ConnectionState::Connected ? ReconnectOutcome::Connected
                                                                                          : ReconnectOutcome::TimedOut;
        switch (m_services.tunnel().connectionState()) {
        case ConnectionState::Connected:
            co_return ReconnectOutcome::Connected;
        case ConnectionState::Connecting:
        case ConnectionState::Disconnecting:
            sawActivity = true;
            break;
        case ConnectionState::Disconnected:
            if (sawActivity || m_connectFailedDuringChange) co_return ReconnectOutcome::Failed;
            break;
        }
        co_await platform::sleepFor(kPoll, {}, m_services.scheduler());
        if (!self) co_return ReconnectOutcome::Failed;
    }
}

// The engine is told whether the tunnel is connected now, not whether the change worked: a good
// change without reconnecting reports false if the VPN is off. The chip is released last, so it
// guards the cleanup as well.
void ServerChangeFlow::finish()
{
    if (HomeHealth *e = m_services.engine())
        e->onServerChangeFinished(m_services.tunnel().connectionState() == ConnectionState::Connected);
    // Without an engine nobody else clears the flag.
    if (!m_services.engine()) m_services.tunnel().setServerChangeInProgress(false);
    m_chip.finish();
}

// Runs finish() from the event loop after the current call has returned; the chip keeps its state
// until then. With this object as context, Qt drops the call if the object is destroyed first.
void ServerChangeFlow::finishSoon()
{
    QMetaObject::invokeMethod(
        this, [this] { finish(); }, Qt::QueuedConnection);
}

void ServerChangeFlow::showDialog(const QString &message, const QString &title)
{
    m_services.present(HomeDialogs::homeServerChangeError(message, title));
}

void ServerChangeFlow::showError(const api::APIError &error)
{
    // The server's own message is shown only together with a usable title; otherwise the error
    // code picks one of the fixed texts below.
    if (const auto title = trimmedServerMessage({error.title})) {
        showDialog(error.message, *title);
        return;
    }
    const QString text =
        textForCode(error.code, {QStringLiteral("Ошибка запроса. Попробуйте позже или обратитесь в поддержку."),
                                 QStringLiteral("Не удалось связаться с сервером. Проверьте подключение к интернету."),
                                 QStringLiteral("Ошибка обработки ответа сервера"),
                                 QStringLiteral("Не удалось сменить сервер. Попробуйте позже.")});
    showDialog(text);
}

// --- Server change ------------------------------------------------------------------------------

QCoro::Task<> ServerChangeFlow::changeServerAction()
{
    // Tested before switchEnabled(), so this explanation wins when both would refuse.
    if (m_hooks.switchState() == QLatin1String("exp")) {
        showDialog(QStringLiteral("Для смены сервера требуется активная подписка"));
        co_return;
    }
    // If neither a change nor a key fetch explains the block, the call ends without a dialog.
    if (!m_hooks.switchEnabled()) {
        if (m_chip.busy())
            showDialog(QStringLiteral("Дождитесь завершения смены сервера."));
        else if (m_keys.isGettingKey())
            showDialog(QStringLiteral("Дождитесь установки ключа VPN."));
        co_return;
    }

    QPointer<ServerChangeFlow> self(this);
    const auto logLine = [this](const QString &text) { m_services.log(SupportLog::Event::ServerChange, text); };
    // Read once at the start, so an answer that arrives during the change can't alter how it ends.
    const bool autoReconnect = autoReconnectEnabled();
    // Kept because the tunnel is taken down below; it decides the first chip text and whether a
    // disconnect is needed at all.
    const ConnectionState stateAtStart = m_services.tunnel().connectionState();
    m_connectFailedDuringChange = false;
    if (HomeHealth *e = m_services.engine()) e->resetHealth(health::SmartStatusResetReason::ServerChange);
    m_services.tunnel().setServerChangeInProgress(true);
    // Made busy before the first suspension, so that reconnect() and the key check stay out from
    // here on.
    m_chip.showBusy(stateAtStart == ConnectionState::Disconnected ? QStringLiteral("Меняем сервер…")
                                                                  : QStringLiteral("Отключаем VPN…"));
    // Has to be read before the new configuration is installed, as analytics needs the address
    // being left.
    const auto oldIP = co_await m_services.tunnel().serverAddress();
    if (!self) co_return;
    m_services.log(SupportLog::Event::ServerChange, QString());

    if (stateAtStart != ConnectionState::Disconnected) {
        co_await m_hooks.disconnect();
        if (!self) co_return;
        const bool down = co_await waitUntilDisconnected(3000ms);
        if (!self) co_return;
        // Unlike the key update, this path stops when the tunnel stays up. No new server has been
        // requested yet, so the installed key is unchanged.
        if (!down) {
            logLine(QStringLiteral("fail disconnect"));
            showDialog(QStringLiteral("Не удалось отключить VPN. Попробуйте ещё раз."));
            finishSoon();
            co_return;
        }
    }

    m_chip.showBusy(QStringLiteral("Меняем сервер…"));
    // The handlers only note what happened. The pointer is then tested once for all outcomes,
    // before any member is used to log or show them.
    std::optional<api::VPNKeyResponse> answer;
    std::optional<api::APIError> apiError;
    bool timedOut = false;
    try {
        answer = co_await m_services.api().changeServer();
    } catch (const api::APIError &e) {
        apiError = e;
    } catch (const platform::http::Error &e) {
        // Other transport errors leave this false and end in the general connection text, like
        // unknown exceptions.
        timedOut = e.is(platform::http::UrlError::TimedOut);
    } catch (...) {
    }
    if (!self) co_return;
    if (apiError) {
        logLine(QStringLiteral("fail api_") + apiError->code);
        showError(*apiError);
        finishSoon();
        co_return;
    }
    if (!answer) {
        logLine(timedOut ? QStringLiteral("fail api_timeout") : QStringLiteral("fail exception"));
        showDialog(timedOut ? QStringLiteral("Превышено время ожидания. Проверьте подключение к интернету.")
                            : QStringLiteral("Не удалось связаться с сервером. Проверьте подключение к интернету."));
        finishSoon();
        co_return;
    }
    // An error may also come inside a normal answer; the server's texts are used where present,
    // each with its own fallback.
    if (answer->result == 500) {
        logLine(QStringLiteral("fail server_500"));
        showDialog(trimmedServerMessage({answer->message}).value_or(QStringLiteral("Не удалось сменить сервер")),
                   trimmedServerMessage({answer->title}).value_or(QStringLiteral("Ошибка смены сервера")));
        finishSoon();
        co_return;
    }
    if (answer->success == false) {
        // A refusal without a usable text is not final here: it goes on to the key test below,
        // which ends the change if no key came.
        if (const auto error = trimmedServerMessage({answer->error})) {
            showDialog(*error);
            finishSoon();
            co_return;
        }
    }
    if (!answer->keyData || answer->keyData->isEmpty()) {
        logLine(QStringLiteral("fail no_key"));
        showDialog(QStringLiteral("Сервер не предоставил новую конфигурацию"));
        finishSoon();
        co_return;
    }

    const bool installed = co_await m_services.tunnel().installConfiguration(*answer->keyData);
    if (!self) co_return;
    if (!installed) {
        if (m_services.tunnel().isPermissionDenied()) {
            logLine(QStringLiteral("fail permission_denied"));
            // The retry handed over fetches a key through m_keys; it does not ask for another
            // server change.
            m_hooks.permissionDenied(
                [this] { platform::startTask(this, [this]() -> QCoro::Task<> { co_await m_keys.getVPNKey(); }); });
        } else if (m_services.tunnel().extensionNeedsApproval()) {
            // Only logged: this case shows no dialog from here.
            logLine(QStringLiteral("fail sysext_approval"));
        } else {
            logLine(QStringLiteral("fail install"));
            showDialog(QStringLiteral("Не удалось установить новую конфигурацию VPN"));
        }
        finishSoon();
        co_return;
    }

    std::optional<QString> newIP;
    bool readFromProfile = false;
    if (answer->keyIP && !answer->keyIP->isEmpty()) {
        newIP = answer->keyIP;
    } else {
        // Read after the installation, so this is the address of the new profile.
        readFromProfile = true;
        newIP = co_await m_services.tunnel().serverAddress();
        if (!self) co_return;
    }
    // "random" is reported when neither the answer nor the profile gives an address.
    m_services.analytics().trackServerSwitch(oldIP,
                                             newIP.value_or(readFromProfile ? QStringLiteral("random") : QString()));

    // The VPN is not switched on again; finishSoon() ends only a busy chip, so the success stays
    // visible.
    if (!autoReconnect) {
        logLine(QStringLiteral("ok"));
        m_chip.showSuccess(newIP);
        finishSoon();
        co_return;
    }
    const QString failText =
        QStringLiteral("Сервер сменён, но подключить VPN не удалось. Попробуйте включить VPN снова.");
    if (m_services.tunnel().connectionState() == ConnectionState::Disconnecting) {
        logLine(QStringLiteral("fail reconnect"));
        m_hooks.connectionFailure(failText);
        finishSoon();
        co_return;
    }
    // No log prefix and no toast: the chip with the new address announces the success. A timeout
    // has its own text, and the cleanup is queued.
    const ReconnectSteps steps{
        {}, failText, QStringLiteral("Не удалось подключиться к VPN. Попробуйте снова или смените сервер."), {}, true};
    co_await reconnectAfterChange(newIP, steps);
}

} // namespace home
